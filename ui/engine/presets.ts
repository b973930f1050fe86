// Presets: named yt-dlp argument lists. Twenty are built in; the user's own follow them.

import { create } from "zustand";
import type { Preset, PresetGroup, PresetGroupList } from "./types";

export const PRESET_GROUPS: readonly { id: PresetGroup; label: string }[] = [
  { id: "recommended", label: "Recommended" },
  { id: "share", label: "Share" },
  { id: "audio", label: "Audio" },
  { id: "subtitles", label: "Subtitles" },
  { id: "formats", label: "Formats" },
  { id: "editing", label: "Editing" },
  { id: "custom", label: "My Presets" },
];

/** Ids of presets that were renamed; a stored id is read through this table. */
export const LEGACY_PRESET_IDS: Readonly<Record<string, string>> = {
  "editors-premiere-ae-1080p-mp4": "editors-capcut-1080p-mp4",
  "editors-premiere-ae-4k-mp4": "editors-capcut-4k-mp4",
};

/** The pseudo id of a preset choice that means "custom options", naming no preset. */
export const CUSTOM_PRESET_CHOICE = "custom";

const WHATSAPP_ARGS: readonly string[] = [
  "-f",
  "bv[height<=1080][ext=mp4][vcodec^=avc1]+ba[ext=m4a]/bv[height<=1080][vcodec^=avc1]+ba/b[height<=1080][ext=mp4][vcodec^=avc1]/b[height<=1080]",
  "--merge-output-format",
  "mp4",
  "--postprocessor-args",
  "VideoConvertor:-c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k -crf 23 -preset slow -movflags +faststart",
];
const PRORES = "VideoConvertor:-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -c:a pcm_s16le";

function editingMp4(height: number): string {
  return `bv[height<=${height}][ext=mp4][vcodec^=avc1]+ba[ext=m4a]/bv[height<=${height}][vcodec^=avc1]+ba/b[height<=${height}][ext=mp4]/b[height<=${height}]`;
}

const SIDECAR_SUBTITLES = {
  subtitleMode: "on",
  subtitleSourcePolicy: "manual-then-auto",
  subtitleLanguageMode: "preferred",
  subtitleLanguages: ["en.*", "en"],
  subtitleFormat: "srt",
} as const satisfies Partial<Preset>;

type BuiltInRow = Omit<Preset, "isBuiltIn" | "featured" | "quickEligible"> & {
  featured: boolean;
  quickEligible: boolean;
};

const BUILT_IN_ROWS: BuiltInRow[] = [
  {
    id: "default",
    name: "Best Video",
    description: "Highest available video and audio from the source.",
    group: "recommended",
    featured: true,
    quickEligible: true,
    args: ["-f", "bestvideo+bestaudio/best"],
  },
  {
    id: "default-subs",
    name: "Best Video + Subtitles",
    description: "Highest available video and audio with sidecar subtitles when available.",
    group: "recommended",
    featured: true,
    quickEligible: true,
    args: ["-f", "bestvideo+bestaudio/best"],
    ...SIDECAR_SUBTITLES,
  },
  {
    id: "recommended-1080p",
    name: "Best Video (Up to 1080p)",
    description: "Highest available quality capped at 1080p.",
    group: "recommended",
    featured: false,
    quickEligible: true,
    args: ["-f", "bestvideo[height<=1080]+bestaudio/best"],
  },
  {
    id: "high-quality",
    name: "Best Video (Up to 4K)",
    description: "Highest available quality capped at 4K.",
    group: "recommended",
    featured: false,
    quickEligible: true,
    args: ["-f", "bestvideo[height<=2160]+bestaudio/best"],
  },
  {
    id: "whatsapp-optimized",
    name: "WhatsApp Ready",
    description: "Smaller MP4 tuned for WhatsApp sharing with H.264, AAC, and fast start.",
    group: "share",
    featured: true,
    quickEligible: true,
    args: [...WHATSAPP_ARGS],
  },
  {
    id: "whatsapp-optimized-subs",
    name: "WhatsApp Ready + Subtitles",
    description: "WhatsApp-ready MP4 with sidecar subtitles when available.",
    group: "share",
    featured: false,
    quickEligible: true,
    args: [...WHATSAPP_ARGS],
    ...SIDECAR_SUBTITLES,
  },
  {
    id: "whatsapp",
    name: "Compatible MP4",
    description: "Reliable MP4 choice for phones, social apps, and most editors.",
    group: "share",
    featured: false,
    quickEligible: true,
    args: [
      "-f",
      "bv[ext=mp4][vcodec^=avc1]+ba[ext=m4a]/bv[vcodec^=avc1]+ba/b[ext=mp4][vcodec^=avc1]/b",
      "--merge-output-format",
      "mp4",
    ],
  },
  {
    id: "mp4-best",
    name: "Best MP4",
    description: "Best MP4 output when you specifically want MP4.",
    group: "formats",
    featured: false,
    quickEligible: true,
    args: [
      "-f",
      "bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]",
      "--merge-output-format",
      "mp4",
    ],
  },
  {
    id: "webm-best",
    name: "Best WebM",
    description: "Best WebM quality for browsers and modern web playback.",
    group: "formats",
    featured: false,
    quickEligible: true,
    args: ["-f", "bestvideo[ext=webm]+bestaudio[ext=webm]/best[ext=webm]"],
  },
  {
    id: "editors-capcut-1080p-mp4",
    name: "Editing MP4 (1080p)",
    description: "Editor-friendly MP4 for quick timeline work up to 1080p.",
    group: "editing",
    featured: false,
    quickEligible: false,
    args: ["-f", editingMp4(1080), "--merge-output-format", "mp4"],
  },
  {
    id: "editors-capcut-4k-mp4",
    name: "Editing MP4 (4K)",
    description: "Editor-friendly MP4 for quick timeline work up to 4K.",
    group: "editing",
    featured: false,
    quickEligible: false,
    args: ["-f", editingMp4(2160), "--merge-output-format", "mp4"],
  },
  {
    id: "editors-prores-1080p-mov",
    name: "Editing ProRes (1080p)",
    description: "Transcodes to ProRes for smoother editing up to 1080p. Large files.",
    group: "editing",
    featured: false,
    quickEligible: false,
    args: [
      "-f",
      "bestvideo[height<=1080]+bestaudio/best[height<=1080]",
      "--recode-video",
      "mov",
      "--postprocessor-args",
      PRORES,
    ],
  },
  {
    id: "editors-prores-4k-mov",
    name: "Editing ProRes (4K)",
    description: "Transcodes to ProRes for smoother editing up to 4K. Huge files.",
    group: "editing",
    featured: false,
    quickEligible: false,
    args: [
      "-f",
      "bestvideo[height<=2160]+bestaudio/best[height<=2160]",
      "--recode-video",
      "mov",
      "--postprocessor-args",
      PRORES,
    ],
  },
  {
    id: "video-only",
    name: "Video Only",
    description: "Highest quality video stream without audio.",
    group: "formats",
    featured: false,
    quickEligible: true,
    args: ["-f", "bestvideo"],
  },
  {
    id: "audio-only",
    name: "Source Audio",
    description: "Best available audio stream without converting it.",
    group: "audio",
    featured: false,
    quickEligible: true,
    args: ["-f", "bestaudio"],
  },
  {
    id: "subtitles-only",
    name: "Subtitles Only",
    description:
      "Downloads subtitle files only, preferring manual captions and falling back to auto-generated captions.",
    group: "subtitles",
    featured: true,
    quickEligible: true,
    args: [],
    ...SIDECAR_SUBTITLES,
    subtitleMode: "only",
    subtitleOnly: true,
  },
  {
    id: "flac",
    name: "Audio FLAC",
    description:
      "Converts best source audio to FLAC. No additional loss, but source may already be lossy.",
    group: "audio",
    featured: false,
    quickEligible: false,
    args: ["-f", "bestaudio", "-x", "--audio-format", "flac"],
  },
  {
    id: "wav",
    name: "Audio WAV",
    description: "Converts best source audio to WAV. Huge files, but no additional loss.",
    group: "audio",
    featured: false,
    quickEligible: false,
    args: ["-f", "bestaudio", "-x", "--audio-format", "wav"],
  },
  {
    id: "alac",
    name: "Audio ALAC",
    description: "Converts best source audio to ALAC. Great for Apple-focused lossless libraries.",
    group: "audio",
    featured: false,
    quickEligible: false,
    args: ["-f", "bestaudio", "-x", "--audio-format", "alac"],
  },
  {
    id: "mp3",
    name: "Audio MP3",
    description: "Converts best source audio to high-quality MP3.",
    group: "audio",
    featured: true,
    quickEligible: true,
    args: ["-f", "bestaudio", "-x", "--audio-format", "mp3", "--audio-quality", "0"],
  },
];

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

/** The built-in presets in their fixed order. Frozen: edits always work on copies. */
export const builtInPresets: readonly Preset[] = deepFreeze(
  BUILT_IN_ROWS.map((row) => ({ ...row, isBuiltIn: true })),
);

export function remapLegacyPresetId(id: string | null | undefined): string {
  if (typeof id !== "string" || !id) return "default";
  return Object.hasOwn(LEGACY_PRESET_IDS, id) ? LEGACY_PRESET_IDS[id] : id;
}

export function presetGroupOf(preset: Preset): string {
  if (preset.group) return preset.group;
  return preset.isBuiltIn ? "recommended" : "custom";
}

/** The preset an id names, else the first preset of the list; nothing only for an empty list. */
export function findPreset(
  presets: readonly Preset[],
  id: string | null | undefined,
): Preset | undefined {
  const remapped = remapLegacyPresetId(id);
  return presets.find((p) => p.id === remapped) ?? presets.find((p) => p.id === id) ?? presets[0];
}

export function resolvePresetSelection(
  presets: readonly Preset[],
  id: string | null | undefined,
  fallback = "default",
): string {
  if (id === CUSTOM_PRESET_CHOICE) return CUSTOM_PRESET_CHOICE;
  return findPreset(presets, id)?.id ?? fallback;
}

function groupPosition(preset: Preset): number {
  const group = presetGroupOf(preset);
  return PRESET_GROUPS.findIndex((entry) => entry.id === group);
}

const nameCollator = new Intl.Collator();

/** Groups in display order (unknown groups first), featured first, built-in first, then by name. */
export function sortPresets(presets: readonly Preset[]): Preset[] {
  return [...presets].sort(
    (a, b) =>
      groupPosition(a) - groupPosition(b) ||
      Number(b.featured === true) - Number(a.featured === true) ||
      Number(b.isBuiltIn === true) - Number(a.isBuiltIn === true) ||
      nameCollator.compare(a.name, b.name),
  );
}

export function quickEligiblePresets(presets: readonly Preset[]): Preset[] {
  return sortPresets(presets.filter((p) => p.quickEligible !== false));
}

/** One record per known group that holds presets; presets of unknown groups are left out. */
export function groupPresets(presets: readonly Preset[]): PresetGroupList[] {
  const sorted = sortPresets(presets);
  return PRESET_GROUPS.map(({ id, label }) => ({
    group: id,
    label,
    presets: sorted.filter((p) => presetGroupOf(p) === id),
  })).filter((entry) => entry.presets.length > 0);
}

/** A short random base-36 id for a user preset. */
export function newPresetId(): string {
  let id = "";
  // A random fraction can be short enough to leave nothing after the cut; draw again then.
  while (!id) id = Math.random().toString(36).slice(7);
  return id;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Rebuilds a preset read from a file (the state file or an import) so that screens and the
 * command builder can rely on its shape: `name` and `description` are texts and `args` a list of
 * texts. Every other member is kept as it was. Anything that is not an object gives nothing.
 */
export function normalizePresetRecord(value: unknown): Preset | undefined {
  if (!isRecord(value)) return undefined;
  const args = Array.isArray(value.args)
    ? value.args.filter((a): a is string => typeof a === "string")
    : [];
  return {
    ...value,
    id: typeof value.id === "string" && value.id ? value.id : newPresetId(),
    name: typeof value.name === "string" ? value.name : "New Preset",
    description: typeof value.description === "string" ? value.description : "",
    isBuiltIn: value.isBuiltIn === true,
    args,
  } as Preset;
}

/**
 * The preset list after reading "presets.json": the built-ins followed by the stored user
 * presets in file order. Stored entries marked built-in are dropped (the program defines those)
 * and entries without a group land in "custom". Nothing when the stored value is not a list.
 */
export function presetsFromStored(stored: unknown): Preset[] | undefined {
  if (!Array.isArray(stored)) return undefined;
  const users: Preset[] = [];
  for (const entry of stored) {
    const preset = normalizePresetRecord(entry);
    if (!preset || preset.isBuiltIn) continue;
    users.push(preset.group ? preset : { ...preset, group: "custom" });
  }
  return [...builtInPresets, ...users];
}

/** What "presets.json" holds: the user presets in list order. */
export function userPresetsForSave(presets: readonly Preset[]): Preset[] {
  return presets.filter((p) => p.isBuiltIn !== true);
}

/**
 * The presets of an imported file to hand to `addPreset`, in file order. Elements that are not
 * objects are skipped; the rest are taken as they stand, marked as user presets, each argument as
 * the file has it: an empty or blank one may be a value ("--output-na-placeholder ''"), and
 * dropping it would hand its option the next argument instead.
 */
export function presetsFromImport(parsed: unknown): Omit<Preset, "id">[] {
  if (!Array.isArray(parsed)) return [];
  const result: Omit<Preset, "id">[] = [];
  for (const entry of parsed) {
    const preset = normalizePresetRecord(entry);
    if (!preset) continue;
    const { id: _ignored, ...fields } = preset;
    result.push({ ...fields, isBuiltIn: false });
  }
  return result;
}

export type NewPreset = Omit<Preset, "id"> & { id?: string };

export interface PresetsState {
  presets: Preset[];
  setPresets: (presets: Preset[]) => void;
  addPreset: (preset: NewPreset) => void;
  updatePreset: (id: string, changes: Partial<Preset>) => void;
  deletePreset: (id: string) => void;
  duplicatePreset: (id: string) => void;
}

export const usePresetsStore = create<PresetsState>()((set, get) => ({
  presets: [...builtInPresets],
  setPresets: (presets) => set({ presets }),
  addPreset: (preset) =>
    set({
      presets: [
        ...get().presets,
        {
          ...preset,
          id: newPresetId(),
          featured: preset.featured ?? false,
          group: preset.group ?? "custom",
        },
      ],
    }),
  updatePreset: (id, changes) => {
    const { presets } = get();
    if (!presets.some((p) => p.id === id)) return;
    set({
      presets: presets.map((p) =>
        p.id === id ? { ...p, ...changes, group: changes.group ?? p.group ?? "custom" } : p,
      ),
    });
  },
  deletePreset: (id) => {
    const { presets } = get();
    if (!presets.some((p) => p.id === id)) return;
    set({ presets: presets.filter((p) => p.id !== id) });
  },
  duplicatePreset: (id) => {
    const source = get().presets.find((p) => p.id === id);
    if (!source) return;
    // The built-ins are frozen; the copy gets lists of its own that the editor may change.
    const copy: Preset = {
      ...structuredClone(source),
      id: newPresetId(),
      name: `${source.name} (Copy)`,
      featured: false,
      isBuiltIn: false,
      group: presetGroupOf(source),
    };
    set({ presets: [...get().presets, copy] });
  },
}));
