// What the host's failure texts say of a file, for the callers that act on the cause.

export function isMissingFileFailure(message: string): boolean {
  // The host reports an operating-system cause as "... (os error N)"; 2 is "no such file".
  return /\(os error 2\)/.test(message);
}

/**
 * The host's failure for a file that is there but cannot be read as text (not UTF-8, no access,
 * a folder). Other failures, such as a long text lost on its way to the page, say nothing about
 * the file.
 */
export function isUnreadableFileFailure(message: string): boolean {
  return message.toLowerCase().includes("failed to read file") && !isMissingFileFailure(message);
}
