// The SponsorBlock card of the download options, which the Settings screen shows in full. It is
// swapped in here once its module lands; until then the Download Engine section leaves it out.

import type { ComponentType } from "react";
import type { SponsorBlockMode } from "../core/settings";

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
