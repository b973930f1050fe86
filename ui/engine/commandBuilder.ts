// Turns one job into the argument list of one yt-dlp run: the preset's arguments, the job's own
// choices, the settings, the options that make the output machine-readable, and the link last.
// Every choice is logged with the job's id, so a job's log explains its run.

import type { AppPaths } from "../core/commands";
import type { NewLogEntry } from "../core/logs";
import {
  logCommandLine,
  redactCommandArgs,
  redactSecretText,
  REDACTED_PATH,
  REDACTED_SECRET,
} from "../core/secrets";
import { formatSponsorBlockCategories, useSettingsStore, type Settings } from "../core/settings";
import {
  applyChapterMode,
  clipSection,
  optionValue,
  overrideFormatArgs,
  playlistItemOf,
  type ToolInvocation,
} from "./formats";
import { parseHttpUrl, UNDOWNLOADABLE_LINK_MESSAGE, YOUTUBE_HOSTS } from "./links";
import { downloadFolderOfJobFolder, jobFolderOf } from "./jobFolder";
import { FILE_TITLE_ARGS, withFileTitle } from "./names";
import {
  fieldGuardArgs,
  naPlaceholder,
  normalizeOutputTemplate,
  presetPathsGuard,
  templateGuard,
  templateRefusedReason,
  unhiddenTemplate,
  unusableFolderReason,
} from "./outputTemplate";
import { anchoredPresetArgs, presetArgsProblem, presetArgsRefusedReason } from "./presetArgs";
import { newRunToken, progressTemplates, RUN_FILE_TEMPLATES } from "./runMarkers";
import { subtitleStep, type SubtitlePreferences, type SubtitleStepDeps } from "./subtitles";
import type { DownloadJob, Preset } from "./types";

// yt-dlp reports no progress of its own while aria2c transfers; a summary every second makes
// aria2c print its readout through yt-dlp's output, where the parser reads it.
export const ARIA2C_DOWNLOADER_ARGS = "aria2c:-x 16 -s 16 -k 1M --summary-interval=1";
// For HLS and DASH, yt-dlp hands aria2c every fragment at once, and aria2c's readout then tells
// of the fragments under way, not of the whole: those stay with yt-dlp's own downloader, which
// reports the whole.
export const FRAGMENTS_NATIVE_DOWNLOADER = "dash,m3u8:native";
export const SQUARE_ALBUM_ART_ARGS =
  "ThumbnailsConvertor+ffmpeg_o:-c:v mjpeg -vf crop=min(iw\\\\,ih):min(iw\\\\,ih)";
export const CHAPTER_SPLIT_NEEDS_FFMPEG =
  "Chapter splitting needs FFmpeg. Install or repair it in Tools, then retry.";
/** yt-dlp's own name for split chapter files, with the title and chapter title cut to fit. */
export const CHAPTER_TEMPLATE =
  "%(filename_title).100B - %(section_number)03d %(section_title).60B [%(id)s].%(ext)s";

// ---- cookies and redaction -----------------------------------------------------------------

function currentCookiesPath(): string {
  return useSettingsStore.getState().settings.cookiesFilePath.trim();
}

export function hasCookiesFile(): boolean {
  return currentCookiesPath() !== "";
}

/** Adds "--cookies" with the cookies file of the settings, read at this moment. */
export function appendCookiesArgs(list: string[]): void {
  const path = currentCookiesPath();
  if (path) list.push("--cookies", path);
}

/**
 * Replaces every literal occurrence of the cookies path. yt-dlp quotes the path in its own
 * messages (a missing file ends in a traceback naming it), and those lines reach the log and
 * the failure reason.
 */
export function redactCookiesPath(text: string, cookiesPath: string): string {
  const path = cookiesPath.trim();
  return path ? hideLiterally(text, path, REDACTED_PATH) : text;
}

/**
 * Replaces every literal occurrence of a secret text. Python's repr doubles backslashes, so a
 * text holding one (a Windows-style path) also appears in that form.
 */
export function hideLiterally(text: string, secret: string, shown = REDACTED_SECRET): string {
  const forms = [...new Set([secret.replace(/\\/g, "\\\\"), secret])];
  return forms.reduce((result, form) => result.split(form).join(shown), text);
}

/**
 * Redaction for any text that may carry the cookies path or a sign-in secret: log lines and
 * failure reasons.
 */
export function redactSecrets(text: string, cookiesPath: string): string {
  return redactCookiesPath(redactSecretText(text), cookiesPath);
}

/**
 * The command text for the log, with secrets hidden in the list the tool is given, read as that
 * tool reads it, before joining: a value holding quotes or blanks cannot leak past a reading of
 * the joined text.
 */
export function commandText(toolPath: string, args: readonly string[]): string {
  return logCommandLine(toolPath, redactCommandArgs(toolPath, args));
}

// ---- building ------------------------------------------------------------------------------

export interface BuildTools {
  ytDlp: ToolInvocation;
  ffmpeg: ToolInvocation;
  /** Nothing when no aria2c is known at all. */
  aria2c: ToolInvocation | null;
}

export interface BuildDeps extends SubtitleStepDeps {
  getAppPaths: () => Promise<Pick<AppPaths, "ytdlpCacheDir">>;
  /** The user's Downloads folder. */
  downloadsFolder: () => Promise<string>;
  ytDlpArchivePath: () => Promise<string>;
  watchlistArchivePath: (watchlistId: string) => Promise<string>;
  /** The file into which the job's run writes its record (see `runMarkers.ts`). */
  outputMarkerFile: (jobId: string) => Promise<string>;
}

export type BuildResult =
  | {
      kind: "args";
      args: string[];
      /** The job's own folder: yt-dlp runs in it and writes only there. */
      jobFolder: string;
    }
  /** The run ends as a failure; the caller records it (history entry included). */
  | { kind: "fail"; reason: string }
  /** The job has been marked failed already; the run ends without a history entry. */
  | { kind: "ended"; reason: string };

function ffmpegFolder(path: string): string {
  if (path.endsWith("/ffmpeg")) return path.slice(0, -"/ffmpeg".length);
  if (path.endsWith("\\ffmpeg.exe")) return path.slice(0, -"\\ffmpeg.exe".length);
  return path;
}

function countsAsAudio(args: readonly string[]): boolean {
  const format = optionValue(args, "-f");
  return (
    args.includes("-x") ||
    args.includes("--audio-format") ||
    (format.startsWith("bestaudio") && !format.includes("+"))
  );
}

function defaultTemplate(jobId: string, audio: boolean, collision: string): string {
  if (collision !== "rename") return "%(title)s.%(ext)s";
  return `%(title)s [${audio ? "audio" : "video"}] [${jobId}].%(ext)s`;
}

const RENAME_POLICY_LOG = "File collision policy: rename (unique filename per job)";
const COLLISION_LOGS = new Map([
  ["overwrite", "File collision policy: overwrite"],
  ["skip", "File collision policy: skip existing files"],
]);
export const NO_DOWNLOAD_FOLDER = "No download folder is set. Choose one in Settings, then retry.";

type Log = (message: string, level?: NewLogEntry["level"]) => void;

function appendDownloader(args: string[], tools: BuildTools, settings: Settings, log: Log): void {
  const { aria2c } = tools;
  if (!aria2c) {
    log("Aria2c not found in local bin — using yt-dlp native downloader");
  } else if (!settings.aria2Enabled) {
    log("aria2c is installed but disabled in Tools — using yt-dlp native downloader");
  } else {
    log(`Using ${aria2c.isLocal ? "local" : "system"} aria2c: ${aria2c.path}`);
    args.push("--external-downloader", aria2c.path);
    args.push("--external-downloader", FRAGMENTS_NATIVE_DOWNLOADER);
    args.push("--external-downloader-args", ARIA2C_DOWNLOADER_ARGS);
  }
}

function appendSponsorBlock(args: string[], link: URL, settings: Settings, log: Log): void {
  if (!YOUTUBE_HOSTS.has(link.hostname.toLowerCase())) return;
  const categories = formatSponsorBlockCategories(settings.sponsorBlockCategories);
  if (settings.sponsorBlockMode === "mark") {
    args.push("--sponsorblock-mark", categories);
    log(`SponsorBlock: marking ${categories} as chapters`);
  } else if (settings.sponsorBlockMode === "remove") {
    args.push("--sponsorblock-remove", categories);
    log(`SponsorBlock: removing ${categories}`);
  }
}

function appendSquareAlbumArt(args: string[], preset: Preset, log: Log): void {
  const audio =
    preset.group === "audio" ||
    ["-x", "--extract-audio", "--audio-format"].some((option) => args.includes(option));
  if (preset.squareAlbumArt !== true || !audio) return;
  if (!args.includes("--embed-thumbnail")) args.push("--embed-thumbnail");
  if (!args.includes("--convert-thumbnails")) args.push("--convert-thumbnails", "jpg");
  args.push("--postprocessor-args", SQUARE_ALBUM_ART_ARGS);
  log("Square album art enabled (1:1 crop + embed thumbnail)");
}

/**
 * The argument list of one download run, or why the run ends before yt-dlp starts.
 *
 * Rejects when the application folders or the path join fail (archive paths, output folder);
 * the runner then ends the run.
 */
export async function buildYtDlpArgs(
  job: DownloadJob,
  preset: Preset,
  subtitlePreferences: SubtitlePreferences,
  settings: Settings,
  tools: BuildTools,
  deps: BuildDeps,
): Promise<BuildResult> {
  const log: Log = (message, level = "info") => deps.addLog({ level, message, jobId: job.id });

  // The link goes to yt-dlp as a positional argument; only a web link may, so a local path or
  // a text starting with "-" can never be read as a file to open or as an option.
  const link = parseHttpUrl(job.url.trim());
  if (!link) return { kind: "fail", reason: UNDOWNLOADABLE_LINK_MESSAGE };

  // The preset's options come first: one that lacked its value would take the app's own next
  // option (or the job's format) for it. A list that stands on its own keeps standing when the
  // format override takes a whole option out of it or adds one.
  const problem = presetArgsProblem(preset.args);
  if (problem) return { kind: "fail", reason: presetArgsRefusedReason(problem) };
  const jobFolder = await ownFolder(job, settings, deps);
  if (!jobFolder) return { kind: "fail", reason: NO_DOWNLOAD_FOLDER };
  // yt-dlp runs in the job's folder: a file of its own the preset names by a relative path is
  // read where it lives on, the download folder.
  const anchored = anchoredPresetArgs(preset.args, downloadFolderOfJobFolder(jobFolder));
  if (!anchored.ok) return { kind: "fail", reason: anchored.reason };
  const overridden = overrideFormatArgs(anchored.args, job.overrides?.format);
  const args = overridden.args;
  if (overridden.logText) log(overridden.logText);

  if (tools.ffmpeg.isLocal) args.push("--ffmpeg-location", ffmpegFolder(tools.ffmpeg.path));
  appendDownloader(args, tools, settings, log);

  if (subtitlePreferences.mode !== "off") {
    const preferred = settings.preferredSubtitleLanguages;
    // The probe runs yt-dlp with the cookies file, and its failure text may quote the path.
    const redactingDeps: BuildDeps = {
      ...deps,
      addLog: (entry) =>
        deps.addLog({ ...entry, message: redactSecrets(entry.message, currentCookiesPath()) }),
    };
    const subtitles = await subtitleStep(job, subtitlePreferences, preferred, redactingDeps);
    if (!subtitles.ok) return { kind: "ended", reason: subtitles.reason };
    args.push(...subtitles.args);
  }

  const overrides = job.overrides ?? {};
  const unusable = unusableFolderReason(jobFolder);
  if (unusable) return { kind: "fail", reason: unusable };
  const template = normalizeOutputTemplate(
    overrides.filenameTemplate?.trim()
      ? overrides.filenameTemplate
      : preset.filenameTemplate?.trim()
        ? preset.filenameTemplate
        : defaultTemplate(job.id, countsAsAudio(args), settings.fileCollision),
  );
  const paths = presetPathsGuard(preset.args);
  if (paths.leaves) return { kind: "fail", reason: paths.reason };
  // A site's title can be longer than a file name may be, or hide what the name says.
  const named = withFileTitle(template);
  const guard = templateGuard(named, naPlaceholder(preset.args));
  if (guard.leaves) return { kind: "fail", reason: templateRefusedReason(template, guard.cause) };
  // A file name that begins with a dot is hidden in the folder.
  const visible = unhiddenTemplate(named);
  if (visible.template !== named)
    log('File names begin with "_": the template could begin them with a dot, which hides a file');
  args.push(...FILE_TITLE_ARGS);
  // Relative, in the job's folder as yt-dlp's working folder: see `jobFolder.ts` for why.
  args.push("-o", visible.template);
  // A site's value "." or ".." of a field that makes a name alone would climb out of the download
  // folder; a value that begins a file name with a dot would hide the file.
  const guardedFields = [
    ...new Set([...guard.guardedFields, ...visible.guardedFields, ...paths.guardedFields]),
  ];
  args.push(...fieldGuardArgs(guardedFields));
  if (guard.guardedFields.length > 0) {
    log(`Names from ${guard.guardedFields.join(",")} cannot begin with a dot`);
  }

  // The policy applies when the finished files leave the job's folder. Inside it every file is
  // the job's own, and one that an earlier run of the job finished is taken as it is.
  const collision = COLLISION_LOGS.get(settings.fileCollision) ?? RENAME_POLICY_LOG;
  args.push("--no-overwrites");
  log(collision);

  if (job.resumeBehavior === "restart") {
    args.push("--no-continue");
    log("Restarting paused job from the beginning");
  }

  const section = clipSection(overrides.clipStartTime, overrides.clipEndTime);
  if (section) {
    args.push("--download-sections", section);
    log(`Clip range applied: ${section.slice(1)}`);
  }

  const playlistItem = playlistItemOf(overrides);
  if (playlistItem !== undefined) {
    args.push("--playlist-items", String(playlistItem));
    log(`Playlist item ${playlistItem} of the page`);
  }

  const watchlistId = job.sourceRef?.watchlistId;
  const followArchive = watchlistId ? await deps.watchlistArchivePath(watchlistId) : undefined;
  if (followArchive) {
    args.push("--download-archive", followArchive);
    log("Watchlist archive enabled");
  }

  if (section) {
    // yt-dlp would embed (or split by) the chapters of the whole media, at their times in it: a
    // 7 s clip of a 20 s video then plays as 20 s, and its chapters point past its end.
    args.push("--no-embed-chapters");
    log("Chapters of the whole media are left out of the clip");
  } else {
    if (overrides.chapterMode === "split" && !tools.ffmpeg.isLocal) {
      return { kind: "fail", reason: CHAPTER_SPLIT_NEEDS_FFMPEG };
    }
    applyChapterMode(args, overrides.chapterMode, job.hasChapters === true);
    if (args.includes("--split-chapters")) {
      // yt-dlp writes chapter files by their own relative template into its working folder, the
      // job's folder. Their names begin with the title, which must not hide them either.
      const chapters = unhiddenTemplate(CHAPTER_TEMPLATE);
      args.push("-o", `chapter:${chapters.template}`);
      args.push(
        ...fieldGuardArgs(chapters.guardedFields.filter((field) => !guardedFields.includes(field))),
      );
    }
    if (overrides.chapterMode && job.hasChapters !== true) {
      log("Chapter option requested, but this source has no chapters.", "warn");
    }
  }

  appendSponsorBlock(args, link, settings, log);

  try {
    const paths = await deps.getAppPaths();
    if (paths.ytdlpCacheDir) args.push("--cache-dir", paths.ytdlpCacheDir);
  } catch {
    // Without the cache folder yt-dlp uses its own default; nothing to report.
  }

  args.push("--ignore-config", "--newline", "--no-colors", "--no-playlist");
  // "--print" would put yt-dlp into quiet mode, which silences the lines of its own the log
  // shows; "--print-to-file" does not. yt-dlp reads the file name as an output template, so a
  // "%" in the path is doubled.
  const markerFile = (await deps.outputMarkerFile(job.id)).replace(/%/g, "%%");
  for (const template of RUN_FILE_TEMPLATES) args.push("--print-to-file", template, markerFile);
  for (const template of progressTemplates(newRunToken()))
    args.push("--progress-template", template);

  // yt-dlp honours only the last "--download-archive". A follow's downloads must land in the
  // follow's own archive (the follow checker reads it), so it is the only one passed; the app's
  // own downloaded-before list is still consulted by the runner.
  if (settings.skipDownloadedBefore && !followArchive) {
    args.push("--download-archive", await deps.ytDlpArchivePath());
    log("Download archive enabled");
  }

  if (settings.saveMetadataFiles) {
    args.push("--write-info-json", "--write-description", "--write-thumbnail");
    args.push("--embed-metadata", "--embed-thumbnail");
    log("Metadata backup enabled");
  }

  appendSquareAlbumArt(args, preset, log);

  if (Number.isFinite(settings.maxSpeed) && settings.maxSpeed > 0) {
    args.push("--limit-rate", `${settings.maxSpeed}K`);
  }

  appendCookiesArgs(args);
  if (hasCookiesFile()) log("Cookies file attached for this download");

  args.push(job.url.trim());
  return { kind: "args", args, jobFolder };
}

/**
 * The job's own folder (see `jobFolderOf`). Until the start has filled in the settings' folder, a
 * download goes where it will: the user's Downloads folder. Nothing when no folder is known.
 */
export async function ownFolder(
  job: DownloadJob,
  settings: Settings,
  deps: Pick<BuildDeps, "downloadsFolder">,
): Promise<string | undefined> {
  return (
    jobFolderOf(job, settings.defaultDownloadDir) ??
    jobFolderOf(job, (await deps.downloadsFolder()).trim())
  );
}
