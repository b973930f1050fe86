// The Presets screen's rules apart from React: what the editor hands back, what a new preset
// gets, what the export file holds, what an import brings in, and which parts of a preset are
// not known to be safe (a shared file could otherwise run programs or write anywhere).

import { naPlaceholder, templateLeavesFolder } from "../engine/outputTemplate";
import type { NewPreset } from "../engine/presets";
import { builtInPresets } from "../engine/presets";
import {
  REDACTED_PATH,
  REDACTED_SECRET,
  redactSecretArgs,
  shownOptionWords,
} from "../core/secrets";
import { shellWords, typedWord } from "../core/shellWords";
import { parseYtDlpArgs, type ParsedArg } from "../core/ytDlpOptions";
import type {
  Preset,
  SubtitleFormat,
  SubtitleLanguageMode,
  SubtitleMode,
  SubtitleSourcePolicy,
} from "../engine/types";

/** What the editor's fields hold while it is open. */
export interface PresetEditorForm {
  name: string;
  description: string;
  group: string;
  args: string;
  filenameTemplate: string;
  quickEligible: boolean;
  squareAlbumArt: boolean;
  subtitleMode: SubtitleMode;
  subtitleSourcePolicy: SubtitleSourcePolicy;
  subtitleLanguageMode: SubtitleLanguageMode;
  subtitleFormat: SubtitleFormat;
  subtitleLanguages: string;
}

/** What the editor hands back to the screen on "Save Changes". */
export interface PresetEditorFields {
  name: string;
  description: string;
  args: string[];
  filenameTemplate?: string;
  group: string;
  quickEligible: boolean;
  subtitleMode: SubtitleMode;
  subtitleSourcePolicy: SubtitleSourcePolicy;
  subtitleLanguageMode: SubtitleLanguageMode;
  subtitleLanguages: string[];
  subtitleFormat: SubtitleFormat;
  subtitleOnly: boolean;
  squareAlbumArt: boolean;
}

export const DEFAULT_CUSTOM_LANGUAGES = "en.*, en";

export function editorStartValues(preset?: Preset): PresetEditorForm {
  if (!preset) {
    return {
      name: "",
      description: "",
      group: "custom",
      args: "",
      filenameTemplate: "",
      quickEligible: true,
      squareAlbumArt: false,
      subtitleMode: "off",
      subtitleSourcePolicy: "manual-then-auto",
      subtitleLanguageMode: "preferred",
      subtitleFormat: "srt",
      subtitleLanguages: DEFAULT_CUSTOM_LANGUAGES,
    };
  }
  return {
    name: preset.name,
    description: preset.description,
    group: preset.group || "custom",
    args: argsText(preset.args),
    filenameTemplate: preset.filenameTemplate ?? "",
    quickEligible: preset.quickEligible !== false,
    squareAlbumArt: preset.squareAlbumArt === true,
    subtitleMode: preset.subtitleOnly === true ? "only" : (preset.subtitleMode ?? "off"),
    subtitleSourcePolicy: preset.subtitleSourcePolicy ?? "manual-then-auto",
    subtitleLanguageMode: preset.subtitleLanguageMode ?? "preferred",
    subtitleFormat: preset.subtitleFormat ?? "srt",
    subtitleLanguages: preset.subtitleLanguages?.length
      ? preset.subtitleLanguages.join(", ")
      : DEFAULT_CUSTOM_LANGUAGES,
  };
}

/**
 * The typed arguments as a list, read as a shell reads a command's words (as every guide writes
 * yt-dlp's options): blanks part them, quotes and backslashes keep a blank, a quote or a
 * backslash inside one, and are removed. Nothing is expanded.
 */
export function splitArgs(text: string): string[] {
  return shellWords(text, "typed").map((word) => word.text);
}

/**
 * An argument as the editor, a card and a warning write it, quoted as a shell needs it; what
 * stands for a hidden value ("-p(REDACTED)") is no text to quote.
 */
export function argWord(arg: string): string {
  const plain = [REDACTED_SECRET, REDACTED_PATH].reduce(
    (text, mark) => text.replaceAll(mark, "x"),
    arg,
  );
  return typedWord(plain) === plain ? arg : typedWord(arg);
}

/** A list as the editor shows it: each argument so that `splitArgs` reads it back the same. */
export function argsText(args: readonly string[]): string {
  return args.map(argWord).join(" ");
}

export function editorFields(form: PresetEditorForm): PresetEditorFields {
  const template = form.filenameTemplate.trim();
  return {
    name: form.name,
    description: form.description,
    args: splitArgs(form.args),
    // Present but undefined when blank, so that saving an edit clears an old template (the
    // store merges) while the file still holds no such key.
    filenameTemplate: template || undefined,
    group: form.group,
    quickEligible: form.quickEligible,
    subtitleMode: form.subtitleMode,
    subtitleSourcePolicy: form.subtitleSourcePolicy,
    subtitleLanguageMode: form.subtitleLanguageMode,
    subtitleLanguages: form.subtitleLanguages.split(/[\s,]+/).filter(Boolean),
    subtitleFormat: form.subtitleFormat,
    subtitleOnly: form.subtitleMode === "only",
    squareAlbumArt: form.squareAlbumArt,
  };
}

/** A new preset from the editor; the store gives it its id. */
export function newPresetFrom(fields: PresetEditorFields): NewPreset {
  return {
    ...fields,
    name: fields.name || "New Preset",
    description: fields.description || "",
    args: fields.args ?? [],
    group: fields.group || "custom",
    quickEligible: fields.quickEligible ?? true,
    isBuiltIn: false,
  };
}

/** The export file: the user presets in display order, as the store holds them. */
export function presetsFileText(userPresets: readonly Preset[]): string {
  return JSON.stringify(userPresets, null, 2);
}

// ---- what an imported preset may keep ---------------------------------------------------------

// Options known to be safe from a shared file: they choose formats, subtitles, metadata,
// thumbnails, SponsorBlock, rates, retries and containers, and name no path, program or free
// template. Every other option (writing to a path, running a program, building options of its
// own, reading other configuration or links) stays out of an imported preset unless the user
// keeps it. "--trim-filenames" is not among them: yt-dlp cuts the whole path to that length, the
// download folder included, so "--trim-filenames 10" writes into the folders above it.
const SAFE_OPTIONS = new Set([
  "--format",
  "--format-sort",
  "--format-sort-force",
  "--no-format-sort-force",
  "--video-multistreams",
  "--no-video-multistreams",
  "--audio-multistreams",
  "--no-audio-multistreams",
  "--prefer-free-formats",
  "--no-prefer-free-formats",
  "--check-formats",
  "--check-all-formats",
  "--no-check-formats",
  "--merge-output-format",
  "--remux-video",
  "--recode-video",
  "--extract-audio",
  "--audio-format",
  "--audio-quality",
  "--keep-video",
  "--no-keep-video",
  "--write-subs",
  "--no-write-subs",
  "--write-auto-subs",
  "--no-write-auto-subs",
  "--sub-format",
  "--sub-langs",
  "--convert-subs",
  "--embed-subs",
  "--no-embed-subs",
  "--embed-metadata",
  "--no-embed-metadata",
  "--embed-chapters",
  "--no-embed-chapters",
  "--embed-info-json",
  "--no-embed-info-json",
  "--write-description",
  "--no-write-description",
  "--write-info-json",
  "--no-write-info-json",
  "--clean-info-json",
  "--no-clean-info-json",
  "--write-thumbnail",
  "--no-write-thumbnail",
  "--write-all-thumbnails",
  "--embed-thumbnail",
  "--no-embed-thumbnail",
  "--convert-thumbnails",
  "--sponsorblock-mark",
  "--sponsorblock-remove",
  "--no-sponsorblock",
  "--limit-rate",
  "--throttled-rate",
  "--concurrent-fragments",
  "--http-chunk-size",
  "--buffer-size",
  "--resize-buffer",
  "--no-resize-buffer",
  "--sleep-requests",
  "--sleep-interval",
  "--max-sleep-interval",
  "--sleep-subtitles",
  "--retries",
  "--fragment-retries",
  "--file-access-retries",
  "--extractor-retries",
  "--retry-sleep",
  "--skip-unavailable-fragments",
  "--abort-on-unavailable-fragments",
  "--restrict-filenames",
  "--no-restrict-filenames",
  "--windows-filenames",
  "--no-windows-filenames",
  "--mtime",
  "--no-mtime",
]);

// Post-processor arguments can make ffmpeg write any file; only the texts the built-in presets
// carry are known to be safe.
const BUILT_IN_POSTPROCESSOR_ARGS = new Set(
  builtInPresets.flatMap((preset) =>
    preset.args.flatMap((arg, i) =>
      arg === "--postprocessor-args" && i + 1 < preset.args.length ? [preset.args[i + 1]] : [],
    ),
  ),
);

function isSafe(read: ParsedArg): boolean {
  if (read.option === undefined || read.broken) return false;
  if (read.option === "--postprocessor-args")
    return read.words.length === 2 && BUILT_IN_POSTPROCESSOR_ARGS.has(read.words[1]);
  return SAFE_OPTIONS.has(read.option);
}

/** The options read from each argument, in order. */
function byArgument(parsed: readonly ParsedArg[]): ParsedArg[][] {
  const groups: ParsedArg[][] = [];
  for (const read of parsed) {
    const last = groups.at(-1);
    if (last && last[0].start === read.start) last.push(read);
    else groups.push([read]);
  }
  return groups;
}

/** What of a preset is not known to be safe, and its arguments without it. */
export interface OutsideParts {
  /** Each option off the safe list with its values, or other argument, as written; a sign-in
   * value or cookies file is named without its value. */
  options: string[];
  /** The filename template, when it can lead outside the download folder. */
  template?: string;
  keptArgs: string[];
}

/**
 * The parts of a preset that can run programs or write outside the download folder. The
 * Presets screen marks presets by it, and an import names them and leaves them out by default.
 */
export function outsideParts(preset: Pick<Preset, "args" | "filenameTemplate">): OutsideParts {
  const options: string[] = [];
  const keptArgs: string[] = [];
  // The options are named as the preset's card shows them: with the list's one reading.
  const shown = redactSecretArgs(preset.args);
  for (const group of byArgument(parseYtDlpArgs(preset.args))) {
    // The options read from one argument ("-xkf" and its value) stay as written when all are
    // kept; otherwise the kept ones are written out one by one.
    if (group.every(isSafe)) {
      keptArgs.push(...preset.args.slice(group[0].start, group.at(-1)!.end));
      continue;
    }
    for (const read of group) {
      if (isSafe(read)) keptArgs.push(...read.words);
      else options.push(argsText(shownOptionWords(read, shown)));
    }
  }
  const template = preset.filenameTemplate?.trim();
  return template && templateLeavesFolder(template, naPlaceholder(preset.args))
    ? { options, template: preset.filenameTemplate, keptArgs }
    : { options, keptArgs };
}

export const hasOutsideParts = (parts: OutsideParts) =>
  parts.options.length > 0 || parts.template !== undefined;

/** An imported preset without its parts off the safe list. */
export function withoutOutsideParts(preset: NewPreset): NewPreset {
  const parts = outsideParts(preset);
  if (!hasOutsideParts(parts)) return preset;
  const { filenameTemplate, ...rest } = preset;
  return {
    ...rest,
    args: parts.keptArgs,
    ...(parts.template === undefined && filenameTemplate !== undefined ? { filenameTemplate } : {}),
  };
}

export interface RiskyPreset {
  name: string;
  options: string[];
  template?: string;
}

/** Every imported preset with parts off the safe list, with the parts it names. */
export function riskyPresets(presets: readonly NewPreset[]): RiskyPreset[] {
  return presets.flatMap((preset) => {
    const parts = outsideParts(preset);
    if (!hasOutsideParts(parts)) return [];
    const options = [...new Set(parts.options)];
    return [
      parts.template === undefined
        ? { name: preset.name, options }
        : { name: preset.name, options, template: parts.template },
    ];
  });
}

// ---- what an exported file signs in with ------------------------------------------------------

/** Where the values of an option read from a list stand: joined to it, or apart after it. */
function valueIndexes(read: ParsedArg): number[] {
  const first =
    read.option === undefined || read.valueAt !== undefined ? read.start : read.start + 1;
  return Array.from({ length: read.end - first }, (_, i) => first + i);
}

/**
 * The options of a preset whose values sign in (and the links that do), each named as the card
 * shows it, without its value: the same reading that hides them everywhere else.
 */
export function signInParts(preset: Pick<Preset, "args">): string[] {
  const shown = redactSecretArgs(preset.args);
  const parts = parseYtDlpArgs(preset.args)
    .filter((read) => valueIndexes(read).some((i) => shown[i] !== preset.args[i]))
    .map((read) => argsText(shownOptionWords(read, shown)));
  return [...new Set(parts)];
}

/** Every preset whose file entry would hold a sign-in value, with the options that hold one. */
export function signedInPresets(presets: readonly Preset[]): RiskyPreset[] {
  return presets.flatMap((preset) => {
    const options = signInParts(preset);
    return options.length > 0 ? [{ name: preset.name, options }] : [];
  });
}
