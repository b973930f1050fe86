// Picks the source rule that applies to a download and merges it into the job's options.

import type { JobOverrides, SourceRef } from "../engine/types";
import type { Collection, SourceRule } from "./libraryStore";

export function ruleSpecificity(rule: SourceRule): number {
  const type = rule.match?.type;
  if (type === "creator" || type === "playlist") return 3;
  if (type === "watchlist") return 2;
  return 1;
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, "").toLowerCase();
  } catch {
    return "";
  }
}

function preferId(id: string | undefined, name: string | undefined): string {
  return (id ? id : (name ?? "")).toLowerCase();
}

function ruleHolds(rule: SourceRule, host: string, sourceRef: SourceRef | undefined): boolean {
  const value = String(rule.match?.value ?? "");
  switch (rule.match?.type) {
    case "domain":
      return value.toLowerCase() === host;
    case "watchlist":
      return value === sourceRef?.watchlistId;
    case "creator":
      return value.toLowerCase() === preferId(sourceRef?.creatorId, sourceRef?.creator);
    case "playlist":
      return value.toLowerCase() === preferId(sourceRef?.playlistId, sourceRef?.playlist);
    default:
      return false;
  }
}

export function matchSourceRule(
  url: string,
  sourceRef: SourceRef | undefined | null,
  rules: SourceRule[],
): SourceRule | undefined {
  const host = hostOf(url);
  const candidates = rules
    .map((rule, index) => ({ rule, index }))
    .filter(({ rule }) => rule.enabled === true && ruleHolds(rule, host, sourceRef ?? undefined));
  candidates.sort(
    (a, b) =>
      ruleSpecificity(b.rule) - ruleSpecificity(a.rule) ||
      (a.rule.priority ?? 0) - (b.rule.priority ?? 0) ||
      a.index - b.index,
  );
  return candidates[0]?.rule;
}

export function applySourceRuleOverrides(
  overrides: JobOverrides | undefined | null,
  rule: SourceRule | undefined | null,
  folder: Collection | undefined | null,
): JobOverrides | undefined {
  if (!rule) return overrides ?? undefined;
  const merged: JobOverrides = {};
  const downloadDir = rule.downloadDir || folder?.folder;
  if (downloadDir) merged.downloadDir = downloadDir;
  if (rule.filenameTemplate) merged.filenameTemplate = rule.filenameTemplate;
  if (rule.chapterMode) merged.chapterMode = rule.chapterMode;
  return { ...merged, ...(overrides ?? {}) };
}
