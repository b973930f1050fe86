// What the Settings, Presets and Logs screens call of modules that are built beside them: the
// support texts and diagnostics payload, the yt-dlp cache clearing, the external-link opener and
// the SponsorBlock card. The screens import these names from here only, so each is swapped for
// its real module in one place as that module lands; until then a call fails with a plain text
// (shown like any other failure) and the card is left out.

import type { ComponentType } from "react";
import { invoke } from "../core/bridge";
import { opener } from "../core/shell";
import type { SponsorBlockMode } from "../core/settings";

const notYet = (what: string) => new Error(`${what} is not available in this build yet`);

/** The project's home on GitHub; the About links and the issue page are formed below it. */
export const PROJECT_REPOSITORY_URL = "https://github.com/tivon/quorvex";

export function openExternalUrl(url: string): Promise<void> {
  return opener.openUrl(url);
}

export function osLabel(): Promise<string> {
  return Promise.reject(notYet("The system description"));
}

export function packageLabel(installerType: string): string {
  return installerType;
}

export function editionLabel(mode: string): string {
  return mode;
}

export function buildSupportInfo(
  _version: string,
  _packageLabel: string,
  _osLabel: string,
): string {
  throw notYet("Support info");
}

export interface RedactionOptions {
  redactUrls: boolean;
  redactPaths: boolean;
}

export function buildDiagnosticsPayload(_options: RedactionOptions): unknown {
  throw notYet("The diagnostics payload");
}

export function exportDiagnosticsZip(outputPath: string, payload: unknown): Promise<string> {
  return invoke<string>("export_diagnostics_zip", { outputPath, payload });
}

export function clearYtDlpCache(): Promise<string> {
  return invoke<string>("clear_ytdlp_cache");
}

export interface SponsorBlockControlProps {
  mode: SponsorBlockMode;
  onModeChange: (mode: SponsorBlockMode) => void;
  categories: string[];
  onCategoriesChange: (categories: string[]) => void;
  disabled?: boolean;
  disabledReason?: string;
  compact?: boolean;
}

export const SponsorBlockControl: ComponentType<SponsorBlockControlProps> | null = null;
