// The Presets screen's rules apart from React: what the editor hands back, what a new preset
// gets, what the export file holds, and what an import brings in, with the options in it that
// would let a shared file run programs or read configuration of its own.

import type { NewPreset } from "../engine/presets";
import { presetsFromImport } from "../engine/presets";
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
    args: preset.args.join(" "),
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
 * The typed arguments as a list: split at every blank, pieces that are empty or only whitespace
 * dropped. There is no quoting, so an argument cannot hold a blank.
 */
export function splitArgs(text: string): string[] {
  return text.split(" ").filter((piece) => piece.trim() !== "");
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

/**
 * The presets an imported file brings, ready for the store. An empty argument piece is dropped:
 * yt-dlp would read it as a link and fail the whole download.
 */
export function importablePresets(parsed: unknown): NewPreset[] {
  return presetsFromImport(parsed).map((preset) => ({
    ...preset,
    args: preset.args.filter((piece) => piece.trim() !== ""),
  }));
}

// Long options that run a program or read another configuration or list of links. yt-dlp takes
// any unambiguous beginning of a long option, so "--exec-b" and "--config-location" count too.
const commandOrConfigOptions = [
  "--exec",
  "--exec-before-download",
  "--config-locations",
  "--batch-file",
  "--netrc-cmd",
];
const downloaderOptions = ["--downloader", "--external-downloader"];
// The downloader's own arguments reach aria2c, whose event hooks run programs and whose
// --conf-path reads another configuration; the post-processor option can name yt-dlp's Exec.
const downloaderArgOptions = ["--downloader-args", "--external-downloader-args"];
const postprocessorOptions = ["--use-postprocessor"];
const runsThroughDownloader = (value: string) => /--on-|--conf-path/.test(value);
const namesExecPostprocessor = (value: string) => /^Exec(?::|$)/.test(value.trim());
// yt-dlp's one-letter options without and with a value; "-xa list.txt" is "-x -a list.txt".
const shortFlags = new Set("46CFJUceghijknqsvwx");
const shortWithValue = new Set("2INOPRSafopru");

const namesOneOf = (name: string, options: readonly string[]) =>
  name.length > 2 && options.some((option) => option.startsWith(name));

const looksLikePath = (value: string) => /[/\\]/.test(value);

/** Whether a single-dash argument ("-a", "-aLIST", "-xa") holds the batch-file option. */
function shortClusterReadsList(arg: string): boolean {
  for (const letter of arg.slice(1)) {
    if (letter === "a") return true;
    if (shortWithValue.has(letter) || !shortFlags.has(letter)) return false;
  }
  return false;
}

/** The options in one argument list that run commands or read other configuration, as written. */
export function riskyOptions(args: readonly string[]): string[] {
  const found: string[] = [];
  for (let index = 0; index < args.length; index++) {
    const arg = args[index];
    if (arg === "--") break;
    if (arg.startsWith("--")) {
      const equals = arg.indexOf("=");
      const name = equals < 0 ? arg : arg.slice(0, equals);
      if (namesOneOf(name, commandOrConfigOptions)) {
        found.push(name);
      } else {
        const value = equals < 0 ? (args[index + 1] ?? "") : arg.slice(equals + 1);
        if (namesOneOf(name, downloaderOptions) && looksLikePath(value))
          found.push(`${name} ${value}`);
        else if (namesOneOf(name, downloaderArgOptions) && runsThroughDownloader(value))
          found.push(`${name} ${value}`);
        else if (namesOneOf(name, postprocessorOptions) && namesExecPostprocessor(value))
          found.push(`${name} ${value}`);
      }
    } else if (arg.startsWith("-") && arg.length > 1 && shortClusterReadsList(arg)) {
      found.push("-a");
    }
  }
  return found;
}

export interface RiskyPreset {
  name: string;
  options: string[];
}

/** Every imported preset whose arguments hold such options, with the options it names. */
export function riskyPresets(presets: readonly NewPreset[]): RiskyPreset[] {
  return presets.flatMap((preset) => {
    const options = [...new Set(riskyOptions(preset.args))];
    return options.length ? [{ name: preset.name, options }] : [];
  });
}
