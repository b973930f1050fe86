// The lines of a child process's output, which arrives in pieces that need not end at a line
// feed nor at a character's last byte.

/** Splits a stream's output pieces into lines, decoding bytes as UTF-8 across piece borders. */
export class LineCollector {
  private readonly decoder = new TextDecoder("utf-8");
  private buffer = "";

  constructor(private readonly onLine: (line: string) => void) {}

  push(chunk: unknown): void {
    const bytes = toBytes(chunk);
    this.buffer += bytes ? this.decoder.decode(bytes, { stream: true }) : String(chunk);
    const pieces = this.buffer.split("\n");
    this.buffer = pieces.pop() ?? "";
    for (const piece of pieces) this.onLine(piece);
  }

  /** What arrived after the last line feed so far. */
  get rest(): string {
    return this.buffer;
  }

  /** Passes on what is left after the last line feed. */
  flush(): void {
    this.buffer += this.decoder.decode();
    const rest = this.buffer;
    this.buffer = "";
    if (rest !== "") this.onLine(rest);
  }
}

function toBytes(chunk: unknown): Uint8Array | undefined {
  if (typeof chunk === "string") return undefined;
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (ArrayBuffer.isView(chunk))
    return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  if (Array.isArray(chunk)) return Uint8Array.from(chunk as number[]);
  const data = (chunk as { data?: unknown } | null)?.data;
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  return undefined;
}
