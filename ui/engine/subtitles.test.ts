import type { NewLogEntry } from "../core/logs";
import { builtInPresets } from "./presets";
import {
  describePresetSubtitles,
  jobSubtitlePreferences,
  normaliseSubtitlePreferences,
  parseSubtitleLanguages,
  planSubtitles,
  resolveSubtitleLanguages,
  subtitleModeLabel,
  subtitleStep,
  type SubtitleAvailability,
  type SubtitlePreferences,
  type SubtitleStepDeps,
} from "./subtitles";
import type { DownloadJob, JobOverrides, JobPatch, Preset } from "./types";
import { testJob } from "../test/jobs";

const prefs = (patch: Partial<SubtitlePreferences> = {}) => normaliseSubtitlePreferences(patch);
const offer = (manual: boolean, auto: boolean, langs: string[] = []): SubtitleAvailability => ({
  hasManualSubtitles: manual,
  hasAutoSubtitles: auto,
  availableSubtitleLanguages: langs,
});

describe("preferences", () => {
  it("fills every missing field with its default", () => {
    expect(normaliseSubtitlePreferences()).toEqual({
      mode: "off",
      sourcePolicy: "manual-then-auto",
      languageMode: "preferred",
      languages: ["en.*", "en"],
      format: "srt",
    });
  });

  it.each<[string, Partial<SubtitlePreferences>, string, string[]]>([
    ["all", { languageMode: "all" }, "de", ["all"]],
    [
      "custom without a list takes the defaults",
      { languageMode: "custom", languages: [] },
      "",
      ["en.*", "en"],
    ],
    ["custom of empty entries", { languageMode: "custom", languages: ["", " "] }, "", ["all"]],
    ["custom list", { languageMode: "custom", languages: ["fr", "", "es"] }, "de", ["fr", "es"]],
    ["preferred setting", { languageMode: "preferred" }, "de, en.*", ["de", "en.*"]],
    ["preferred, empty setting", {}, "  ", ["en.*", "en"]],
    ["preferred, separators only", {}, " ,, ", ["en.*", "en"]],
  ])("languages: %s", (_name, patch, preferred, expected) => {
    expect(resolveSubtitleLanguages(prefs(patch), preferred)).toEqual(expected);
  });

  it("parses languages at commas and blanks", () => {
    expect(parseSubtitleLanguages(" en.*,  en\tde,,")).toEqual(["en.*", "en", "de"]);
  });

  it.each([
    ["off", "No subtitles"],
    ["on", "Subtitles if available"],
    ["only", "Subtitles only"],
  ] as const)("mode %s is labelled %j", (mode, label) => {
    expect(subtitleModeLabel({ mode })).toBe(label);
  });

  const job = (presetId: string, overrides?: JobOverrides) => ({ presetId, overrides });

  it.each<[string, ReturnType<typeof job>, Partial<SubtitlePreferences>]>([
    ["preset without subtitles", job("default"), { mode: "off" }],
    ["subtitle preset", job("default-subs"), { mode: "on", format: "srt" }],
    [
      "subtitleOnly override beats the preset's off",
      job("default", { subtitleOnly: true }),
      { mode: "only" },
    ],
    [
      "mode override beats the preset's only",
      job("subtitles-only", { subtitleMode: "on" }),
      { mode: "on" },
    ],
    [
      "mode override on a plain preset",
      job("default", { subtitleMode: "on", subtitleFormat: "vtt" }),
      { mode: "on", format: "vtt" },
    ],
    [
      "empty language override keeps the preset's",
      job("default-subs", { subtitleLanguages: [], subtitleLanguageMode: "custom" }),
      { languageMode: "custom", languages: ["en.*", "en"] },
    ],
    [
      "language override",
      job("default-subs", { subtitleLanguages: ["ja"] }),
      { languages: ["ja"] },
    ],
    [
      "policy override",
      job("default-subs", { subtitleSourcePolicy: "auto" }),
      { sourcePolicy: "auto" },
    ],
  ])("job preferences: %s", (_name, theJob, expected) => {
    expect(jobSubtitlePreferences(theJob, builtInPresets)).toMatchObject(expected);
  });
});

describe("planSubtitles", () => {
  it.each<[string, Partial<SubtitlePreferences>, SubtitleAvailability, string]>([
    ["manual first, both present", { mode: "on" }, offer(true, true), "manual"],
    ["manual first, auto only", { mode: "on" }, offer(false, true), "auto"],
    ["manual first, nothing", { mode: "on" }, offer(false, false), "none"],
    [
      "manual only, auto present",
      { mode: "on", sourcePolicy: "manual" },
      offer(false, true),
      "none",
    ],
    ["auto only, auto present", { mode: "only", sourcePolicy: "auto" }, offer(true, true), "auto"],
    ["auto only, manual present", { mode: "on", sourcePolicy: "auto" }, offer(true, false), "none"],
  ])("%s", (_name, patch, availability, source) => {
    expect(planSubtitles(prefs(patch), availability).resolvedSource).toBe(source);
  });

  it("asks for nothing when off, whatever the media has", () => {
    expect(planSubtitles(prefs({ format: "vtt" }), offer(true, true, ["en"]))).toEqual({
      requested: false,
      subtitleOnly: false,
      resolvedSource: "none",
      languages: [],
      format: "vtt",
    });
    expect(planSubtitles(prefs({ mode: "only" }), offer(true, false, ["en", "de"]))).toEqual({
      requested: true,
      subtitleOnly: true,
      resolvedSource: "manual",
      languages: ["en", "de"],
      format: "srt",
    });
  });
});

describe("describePresetSubtitles", () => {
  const base: Preset = { id: "p", name: "P", description: "", isBuiltIn: false, args: [] };
  it.each<[Partial<Preset>, string]>([
    [{}, "No subtitles"],
    [{ subtitleMode: "off", subtitleSourcePolicy: "auto" }, "No subtitles"],
    [
      { subtitleOnly: true, subtitleSourcePolicy: "auto" },
      "Downloads auto-generated subtitles only",
    ],
    [{ subtitleMode: "only", subtitleSourcePolicy: "manual" }, "Downloads manual subtitles only"],
    [{ subtitleMode: "only" }, "Downloads manual subtitles first, then auto-generated captions"],
    [
      { subtitleMode: "on", subtitleSourcePolicy: "auto" },
      "Auto-generated subtitles when available",
    ],
    [{ subtitleMode: "on", subtitleSourcePolicy: "manual" }, "Manual subtitles when available"],
    [{ subtitleMode: "on" }, "Manual subtitles first, then auto-generated captions"],
  ])("%j", (patch, text) => {
    expect(describePresetSubtitles({ ...base, ...patch })).toBe(text);
  });
});

describe("subtitle step of a run", () => {
  function makeJob(patch: Partial<DownloadJob> = {}): DownloadJob {
    return testJob({
      id: "j1",
      url: "https://example.com/v",
      status: "Downloading",
      presetId: "default-subs",
      ...patch,
    });
  }

  function fakeDeps(probe: SubtitleStepDeps["probeMediaMetadata"]) {
    const logs: NewLogEntry[] = [];
    const patches: JobPatch[] = [];
    const probeMediaMetadata = vi.fn(probe);
    const deps: SubtitleStepDeps = {
      addLog: (entry) => logs.push(entry),
      updateJob: (_id, patch) => patches.push(patch),
      probeMediaMetadata,
    };
    return { deps, logs, patches, probeMediaMetadata };
  }

  const on = prefs({ mode: "on" });

  it("probes an unknown job, records what it found and adds the options", async () => {
    const f = fakeDeps(async () => ({
      ...offer(false, true, ["en", "de"]),
      mediaDurationSeconds: 20,
    }));
    const result = await subtitleStep(
      makeJob(),
      prefs({ mode: "only", format: "vtt" }),
      "en",
      f.deps,
    );
    expect(result).toEqual({
      ok: true,
      args: ["--write-auto-subs", "--sub-langs", "en", "--convert-subs", "vtt", "--skip-download"],
    });
    expect(f.patches).toEqual([
      { subtitleStatus: "checking" },
      {
        subtitleStatus: "available",
        hasManualSubtitles: false,
        hasAutoSubtitles: true,
        availableSubtitleLanguages: ["en", "de"],
        mediaDurationSeconds: 20,
      },
      { resolvedSubtitleSource: "auto" },
    ]);
    expect(f.logs.at(-1)).toEqual({
      level: "info",
      message: "Subtitle plan: auto (vtt)",
      jobId: "j1",
    });
  });

  it.each(["available", "unavailable"] as const)(
    "does not probe a job whose subtitles are %s",
    async (status) => {
      const f = fakeDeps(async () => offer(true, true));
      const result = await subtitleStep(
        makeJob({ subtitleStatus: status, hasManualSubtitles: status === "available" }),
        prefs({ mode: "on", format: "original" }),
        "",
        f.deps,
      );
      expect(f.probeMediaMetadata).not.toHaveBeenCalled();
      expect(result).toEqual(
        status === "available"
          ? { ok: true, args: ["--write-subs", "--sub-langs", "en.*,en"] }
          : { ok: true, args: [] },
      );
    },
  );

  it("goes on with what the job knew when the probe fails", async () => {
    const f = fakeDeps(() => Promise.reject(new Error("boom")));
    const result = await subtitleStep(makeJob({ hasManualSubtitles: true }), on, "en", f.deps);
    expect(result).toEqual({
      ok: true,
      args: ["--write-subs", "--sub-langs", "en", "--convert-subs", "srt"],
    });
    expect(f.patches).toContainEqual({ subtitleStatus: "error" });
    expect(f.logs[0]).toEqual({
      level: "warn",
      message: "Subtitle availability probe failed: Error: boom",
      jobId: "j1",
    });
  });

  it("downloads without subtitles when the wanted kind is missing", async () => {
    const f = fakeDeps(async () => offer(false, true));
    const result = await subtitleStep(
      makeJob(),
      prefs({ mode: "on", sourcePolicy: "manual" }),
      "en",
      f.deps,
    );
    expect(result).toEqual({ ok: true, args: [] });
    expect(f.logs.map((entry) => entry.message)).toEqual(["No subtitles available for this media"]);
  });

  it("fails a subtitle-only job on media without subtitles", async () => {
    const f = fakeDeps(async () => offer(false, false));
    const result = await subtitleStep(
      makeJob({ presetId: "subtitles-only" }),
      prefs({ mode: "only" }),
      "en",
      f.deps,
    );
    expect(result).toEqual({ ok: false, reason: "No subtitles available" });
    expect(f.patches.at(-1)).toEqual({
      status: "Failed",
      phase: "Resolving formats",
      statusDetail: "No subtitles available",
      resolvedSubtitleSource: "none",
    });
  });
});
