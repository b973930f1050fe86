// Subtitle wishes (from a preset and a job's overrides) weighed against what the media offers,
// and the yt-dlp options that follow from the result.

import { errorText } from "../core/commands";
import type { NewLogEntry } from "../core/logs";
import { jobMediaFacts } from "./formats";
import { findPreset } from "./presets";
import type {
  DownloadJob,
  JobPatch,
  Preset,
  SubtitleFormat,
  SubtitleLanguageMode,
  SubtitleMode,
  SubtitleSourcePolicy,
} from "./types";

export interface SubtitlePreferences {
  mode: SubtitleMode;
  sourcePolicy: SubtitleSourcePolicy;
  languageMode: SubtitleLanguageMode;
  languages: string[];
  format: SubtitleFormat;
}

export type SubtitleSource = "manual" | "auto" | "none";

export interface SubtitlePlan {
  requested: boolean;
  subtitleOnly: boolean;
  resolvedSource: SubtitleSource;
  languages: string[];
  format: SubtitleFormat;
}

/** What the media offers, as the metadata probe reports it. */
export interface SubtitleAvailability {
  hasManualSubtitles: boolean;
  hasAutoSubtitles: boolean;
  availableSubtitleLanguages: string[];
}

const DEFAULT_LANGUAGES: readonly string[] = ["en.*", "en"];

export function normaliseSubtitlePreferences(
  partial?: Partial<SubtitlePreferences>,
): SubtitlePreferences {
  const given = Array.isArray(partial?.languages) ? partial.languages : [];
  return {
    mode: partial?.mode ?? "off",
    sourcePolicy: partial?.sourcePolicy ?? "manual-then-auto",
    languageMode: partial?.languageMode ?? "preferred",
    languages:
      given.length > 0
        ? given.filter((language) => typeof language === "string" && language.trim() !== "")
        : [...DEFAULT_LANGUAGES],
    format: partial?.format ?? "srt",
  };
}

export function parseSubtitleLanguages(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0);
}

export function formatSubtitleLanguages(languages: readonly string[]): string {
  return languages.join(", ");
}

/** yt-dlp language patterns for "--sub-langs". */
export function resolveSubtitleLanguages(
  preferences: SubtitlePreferences,
  preferredText: string,
): string[] {
  if (preferences.languageMode === "all") return ["all"];
  if (preferences.languageMode === "custom") {
    return preferences.languages.length > 0 ? [...preferences.languages] : ["all"];
  }
  const parsed = parseSubtitleLanguages(preferredText);
  return parsed.length > 0 ? parsed : [...DEFAULT_LANGUAGES];
}

export function subtitleModeLabel(preferences: Pick<SubtitlePreferences, "mode">): string {
  if (preferences.mode === "off") return "No subtitles";
  if (preferences.mode === "only") return "Subtitles only";
  return "Subtitles if available";
}

export function planSubtitles(
  preferences: SubtitlePreferences,
  availability: SubtitleAvailability,
): SubtitlePlan {
  if (preferences.mode === "off") {
    return {
      requested: false,
      subtitleOnly: false,
      resolvedSource: "none",
      languages: [],
      format: preferences.format,
    };
  }
  const manual = availability.hasManualSubtitles;
  const auto = availability.hasAutoSubtitles;
  let source: SubtitleSource;
  if (preferences.sourcePolicy === "manual") source = manual ? "manual" : "none";
  else if (preferences.sourcePolicy === "auto") source = auto ? "auto" : "none";
  else source = manual ? "manual" : auto ? "auto" : "none";
  return {
    requested: true,
    subtitleOnly: preferences.mode === "only",
    resolvedSource: source,
    languages: [...availability.availableSubtitleLanguages],
    format: preferences.format,
  };
}

export function presetSubtitlePreferences(preset: Preset): SubtitlePreferences {
  return normaliseSubtitlePreferences({
    mode: preset.subtitleOnly === true ? "only" : preset.subtitleMode,
    sourcePolicy: preset.subtitleSourcePolicy,
    languageMode: preset.subtitleLanguageMode,
    languages: preset.subtitleLanguages,
    format: preset.subtitleFormat,
  });
}

/** The job's preset's preferences with the job's own overrides laid over them. */
export function jobSubtitlePreferences(
  job: Pick<DownloadJob, "presetId" | "overrides">,
  presets: readonly Preset[],
): SubtitlePreferences {
  const preset = findPreset(presets, job.presetId);
  const base = preset ? presetSubtitlePreferences(preset) : normaliseSubtitlePreferences();
  const overrides = job.overrides ?? {};
  const languages = overrides.subtitleLanguages;
  return normaliseSubtitlePreferences({
    mode: overrides.subtitleOnly === true ? "only" : (overrides.subtitleMode ?? base.mode),
    sourcePolicy: overrides.subtitleSourcePolicy ?? base.sourcePolicy,
    languageMode: overrides.subtitleLanguageMode ?? base.languageMode,
    languages: Array.isArray(languages) && languages.length > 0 ? languages : base.languages,
    format: overrides.subtitleFormat ?? base.format,
  });
}

const PRESET_SUBTITLE_TEXTS: Readonly<
  Record<"only" | "on", Record<"auto" | "manual" | "other", string>>
> = {
  only: {
    auto: "Downloads auto-generated subtitles only",
    manual: "Downloads manual subtitles only",
    other: "Downloads manual subtitles first, then auto-generated captions",
  },
  on: {
    auto: "Auto-generated subtitles when available",
    manual: "Manual subtitles when available",
    other: "Manual subtitles first, then auto-generated captions",
  },
};

export function describePresetSubtitles(preset: Preset): string {
  const preferences = presetSubtitlePreferences(preset);
  if (preferences.mode === "off") return "No subtitles";
  const row = PRESET_SUBTITLE_TEXTS[preferences.mode === "only" ? "only" : "on"];
  const policy = preferences.sourcePolicy;
  return row[policy === "auto" || policy === "manual" ? policy : "other"];
}

// ---- the subtitle step of a yt-dlp run ----------------------------------------------------

export interface SubtitleStepDeps {
  addLog: (entry: NewLogEntry) => void;
  updateJob: (id: string, patch: JobPatch) => void;
  probeMediaMetadata: (
    url: string,
    playlistItem?: number,
  ) => Promise<SubtitleAvailability & { mediaDurationSeconds?: number }>;
}

export type SubtitleStepResult =
  | { ok: true; args: string[] }
  /** The job has been marked failed already; the run ends without starting yt-dlp. */
  | { ok: false; reason: string };

export const NO_SUBTITLES_DETAIL = "No subtitles available";

/**
 * Decides the subtitle options of one run. Probes the media first unless the job already knows
 * whether it has subtitles; a failed probe is logged and the job's own knowledge stands.
 */
export async function subtitleStep(
  job: DownloadJob,
  preferences: SubtitlePreferences,
  preferredLanguages: string,
  deps: SubtitleStepDeps,
): Promise<SubtitleStepResult> {
  if (preferences.mode === "off") return { ok: true, args: [] };
  const log = (level: NewLogEntry["level"], message: string) =>
    deps.addLog({ level, message, jobId: job.id });
  let availability: SubtitleAvailability = {
    hasManualSubtitles: job.hasManualSubtitles === true,
    hasAutoSubtitles: job.hasAutoSubtitles === true,
    availableSubtitleLanguages: job.availableSubtitleLanguages ?? [],
  };
  if (job.subtitleStatus !== "available" && job.subtitleStatus !== "unavailable") {
    deps.updateJob(job.id, { subtitleStatus: "checking" });
    try {
      const probed = await deps.probeMediaMetadata(job.url, job.overrides?.playlistItem);
      availability = {
        hasManualSubtitles: probed.hasManualSubtitles === true,
        hasAutoSubtitles: probed.hasAutoSubtitles === true,
        availableSubtitleLanguages: probed.availableSubtitleLanguages ?? [],
      };
      const patch: JobPatch = {
        subtitleStatus:
          availability.hasManualSubtitles || availability.hasAutoSubtitles
            ? "available"
            : "unavailable",
        ...availability,
      };
      const { mediaDurationSeconds } = jobMediaFacts(
        job.overrides,
        probed.mediaDurationSeconds,
        [],
      );
      if (mediaDurationSeconds !== undefined) patch.mediaDurationSeconds = mediaDurationSeconds;
      deps.updateJob(job.id, patch);
    } catch (error) {
      log("warn", `Subtitle availability probe failed: ${errorText(error)}`);
      deps.updateJob(job.id, { subtitleStatus: "error" });
    }
  }

  const plan = planSubtitles(preferences, availability);
  deps.updateJob(job.id, { resolvedSubtitleSource: plan.resolvedSource });
  if (plan.resolvedSource === "none") {
    log("warn", "No subtitles available for this media");
    if (!plan.subtitleOnly) return { ok: true, args: [] };
    deps.updateJob(job.id, {
      status: "Failed",
      phase: "Resolving formats",
      statusDetail: NO_SUBTITLES_DETAIL,
      resolvedSubtitleSource: "none",
    });
    return { ok: false, reason: NO_SUBTITLES_DETAIL };
  }

  const args = [plan.resolvedSource === "manual" ? "--write-subs" : "--write-auto-subs"];
  args.push("--sub-langs", resolveSubtitleLanguages(preferences, preferredLanguages).join(","));
  if (plan.format !== "original") args.push("--convert-subs", plan.format);
  if (plan.subtitleOnly) args.push("--skip-download");
  log("info", `Subtitle plan: ${plan.resolvedSource} (${plan.format})`);
  return { ok: true, args };
}
