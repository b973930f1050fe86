// Records of the download engine, shared by the stores, the runner and the screens.
// Optional fields are left out of a record when they have no value ("absent").

import type { FileCollision } from "../core/settings";

export type JobStatus =
  "Queued" | "Downloading" | "Post-processing" | "Paused" | "Stopped" | "Done" | "Failed";

/** The steps of a run, in the order the phase list shows them. */
export type JobPhase =
  | "Resolving formats"
  | "Downloading streams"
  | "Merging streams"
  | "Converting with FFmpeg"
  | "Generating thumbnail";

export const JOB_PHASES: readonly JobPhase[] = [
  "Resolving formats",
  "Downloading streams",
  "Merging streams",
  "Converting with FFmpeg",
  "Generating thumbnail",
];

export type ThumbnailStatus = "pending" | "generating" | "ready" | "failed";
export type SubtitleStatus = "idle" | "checking" | "available" | "unavailable" | "error";
export type ResumeBehavior = "continue" | "restart";
export type JobOrigin = "app" | "tray" | "deeplink";
export type ChapterMode = "preserve" | "split";
export type SubtitleMode = "off" | "on" | "only";
export type SubtitleSourcePolicy = "manual-then-auto" | "manual" | "auto";
export type SubtitleLanguageMode = "preferred" | "all" | "custom";
export type SubtitleFormat = "original" | "srt" | "vtt";

/** Where a download comes from: a creator, a playlist, and the follow that queued it. */
export interface SourceRef {
  watchlistId?: string;
  creator?: string;
  creatorId?: string;
  playlist?: string;
  playlistId?: string;
}

/** Subtitle wishes, as a preset states them and a job may override them. */
export interface SubtitleChoices {
  subtitleMode?: SubtitleMode;
  subtitleOnly?: boolean;
  subtitleSourcePolicy?: SubtitleSourcePolicy;
  subtitleLanguageMode?: SubtitleLanguageMode;
  subtitleLanguages?: string[];
  subtitleFormat?: SubtitleFormat;
}

/** A job's own choices; an absent field means the preset's or the setting's value applies. */
export interface JobOverrides extends SubtitleChoices {
  format?: string;
  downloadDir?: string;
  filenameTemplate?: string;
  clipStartTime?: string;
  clipEndTime?: string;
  chapterMode?: ChapterMode;
  /**
   * The position of the one entry to download when the link is a page of several videos whose
   * entries have no link of their own (yt-dlp's "--playlist-items").
   */
  playlistItem?: number;
  origin?: JobOrigin;
  // The follow checker passes these along too; the engine reads them from the job's own fields.
  sourceRef?: SourceRef;
  collectionId?: string;
  appliedRuleId?: string;
}

export interface Chapter {
  title: string;
  startTime: number;
  endTime?: number;
}

export interface MediaCollectionSummary {
  totalItems: number;
  imageCount: number;
  videoCount: number;
  kind: string;
}

// What a probe learns about a link before the download; the Instagram path answers it too.
export interface FormatOption {
  id: string;
  label: string;
  height?: number;
  fps?: number;
  ext?: string;
  hasVideo: boolean;
  hasAudio: boolean;
  filesizeBytes?: number;
  note?: string;
  formatSelector: string;
}

export interface MediaMetadata {
  title: string;
  thumbnailUrl: string;
  uploader?: string;
  uploaderId?: string;
  playlist?: string;
  playlistId?: string;
  chapters: Chapter[];
  mediaDurationSeconds?: number;
  hasManualSubtitles: boolean;
  hasAutoSubtitles: boolean;
  availableSubtitleLanguages: string[];
  formats: FormatOption[];
  mediaCollectionSummary?: MediaCollectionSummary;
}

/** One download. Times are milliseconds since 1970 (UTC). */
export interface DownloadJob {
  id: string;
  url: string;
  title?: string;
  thumbnail?: string;
  thumbnailSheet?: string;
  thumbnailStatus: ThumbnailStatus;
  thumbnailError?: string;
  status: JobStatus;
  phase: JobPhase;
  statusDetail: string;
  progress: number;
  speed?: string;
  eta?: string;
  presetId: string;
  overrides?: JobOverrides;
  createdAt: number;
  statusChangedAt: number;
  queueOrder: number;
  subtitleStatus: SubtitleStatus;
  hasManualSubtitles?: boolean;
  hasAutoSubtitles?: boolean;
  availableSubtitleLanguages?: string[];
  resolvedSubtitleSource?: "manual" | "auto" | "none";
  fallbackUsed: boolean;
  fallbackFormat?: string;
  resumeBehavior: ResumeBehavior;
  outputPath?: string;
  outputPaths?: string[];
  /**
   * The job's own folder, where its runs write (`jobFolderName` in its download folder), kept
   * from the start of its first run so that every later run, removal and sweep finds it there
   * whatever the settings say by then.
   */
  jobFolder?: string;
  /**
   * What the placement of a finished run is about to do, written before any file moves, so that
   * a start after a crash or a quit in the middle finishes it instead of downloading again.
   */
  placement?: PlacementRecord;
  /**
   * Which downloaders write the partial files in the job's folder (`partialWriterOf` of the last
   * attempt's arguments), kept before they start, so that the next run continues a partial file
   * only with a downloader that can. Absent in records stored before it was kept: a partial file
   * whose writer nothing tells is started over.
   */
  partialWriter?: string;
  /**
   * What the first change of preset since the job last ran replaced, while its partial files
   * are still those of that preset: choosing that preset again takes the change back, and the
   * next run continues them.
   */
  presetChangedFrom?: PresetChangedFrom;
  /** Why the last attempt started its download over instead of continuing what it found. */
  startedOver?: string;
  /**
   * The output file was in the folder before the run: yt-dlp took a file of its name as the
   * download. Such a file is never the job's to delete. Absent in records stored before it was kept.
   */
  outputFoundInPlace?: boolean;
  /**
   * The id of the History entry of the job's finish, from the moment the job is "Done" until that
   * entry is on disk: a start that finds it here and not in History records the entry then.
   */
  pendingHistoryEntryId?: string;
  fileSize?: number;
  mediaDurationSeconds?: number;
  ffmpegProgressKnown?: boolean;
  mediaCollectionSummary?: MediaCollectionSummary;
  hasChapters?: boolean;
  chapters?: Chapter[];
  sourceRef?: SourceRef;
  collectionId?: string;
  appliedRuleId?: string;
}

/** The fields of a paused or stopped job that a change of preset replaces. */
export const PRESET_CHANGE_FIELDS = [
  "presetId",
  "overrides",
  "progress",
  "phase",
  "statusDetail",
  "resumeBehavior",
  "fallbackUsed",
  "fallbackFormat",
  "ffmpegProgressKnown",
] as const;

export type PresetChangedFrom = Pick<DownloadJob, (typeof PRESET_CHANGE_FIELDS)[number]>;

/** One file of a placement under way. */
export interface PlacementMove {
  /** The file in the job's folder. */
  from: string;
  /** Its final path. */
  to: string;
  main?: boolean;
  /**
   * Which file the move puts at `to` (its `FileInfo.fileId`, size and modification time), taken
   * before it moves, or of the copy once it is whole. It tells a whole copy from one cut short;
   * it never makes a file found at `to` the download's, which only a second name of the file the
   * job still holds does. Absent in records kept before it was.
   */
  id?: string;
  /**
   * A copy of `from` beside `to`, made where the two lie on different file systems: the move gives
   * the copy its final name as a second name, and the copy goes when the job's end is on disk.
   */
  via?: string;
}

/** A placement under way: each finished file's move, and the outcome it leads to. */
export interface PlacementRecord {
  /** Each file's path in the job's folder and its final path, the main file first. */
  moves: PlacementMove[];
  /** Where the main file goes, or the user's file that keeps its name under "skip". */
  main?: string;
  /** The user's file holds the main file's name, and nothing of the download comes. */
  foundInPlace: boolean;
  /** A subtitle-only run reports no file of its own: its files are all the job's. */
  subtitlesOnly?: boolean;
  /**
   * The file collision policy the plan was made under, which finishes it whatever the settings
   * say by then. A plan stored before it was kept has none.
   */
  policy?: FileCollision;
}

/**
 * A change laid over a job by `updateJob`. A key present with the value `undefined` removes
 * that field from the job.
 */
export type JobPatch = Partial<DownloadJob>;

/** Pre-fills the Downloads compose form once. */
export interface ComposeDraft {
  url: string;
  presetId: string;
  overrides: JobOverrides;
}

export type PresetGroup =
  "recommended" | "share" | "audio" | "subtitles" | "formats" | "editing" | "custom";

export interface Preset extends SubtitleChoices {
  id: string;
  name: string;
  description: string;
  isBuiltIn: boolean;
  /** A display group; stored user presets may carry ids outside `PresetGroup`. */
  group?: PresetGroup | (string & {});
  featured?: boolean;
  args: string[];
  filenameTemplate?: string;
  quickEligible?: boolean;
  squareAlbumArt?: boolean;
}

export interface PresetGroupList {
  group: string;
  label: string;
  presets: Preset[];
}

/** One item of a flat playlist listing. */
export interface PlaylistEntry {
  key: string;
  id: string;
  index: number;
  title: string;
  url: string;
  durationSeconds?: number;
}

export interface PlaylistListing {
  entries: PlaylistEntry[];
  count: number;
  truncated: boolean;
}

export type UrlSupport = "supported" | "unsupported" | "unknown";

/** A pause or stop asked for by the user, waiting for the run to see its process end. */
export type PendingControl = "pause" | "stop";

/** Outcomes that the caller must look at. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

/** How one tool is run: the application's managed copy or a copy on the system PATH. */
export interface ToolInvocation {
  /** The program name the shell scope allows: "local-yt-dlp", "portable-yt-dlp" or "yt-dlp". */
  command: string;
  /** The managed copy's full path, or the bare name of a system copy. */
  path: string;
  isLocal: boolean;
}

/** A finished tool run: the exit code (null when the process gave none) and its whole output. */
export interface ToolRunResult {
  code: number | null;
  stdout: string;
  stderr: string;
}

/** A streamed tool process: wait for its exit code, or end it. */
export interface ToolProcessHandle {
  readonly finished: boolean;
  /** Ends the process; the awaited exit code then becomes 1. */
  kill: () => Promise<void>;
  /** The one promise of the exit code; it always resolves. */
  wait: () => Promise<number>;
}
