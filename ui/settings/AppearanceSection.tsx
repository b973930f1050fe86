// Theme and accent. The screen previews the draft's choice on the whole window at once.

import { Check, Monitor, Moon, Sun, type LucideIcon } from "lucide-react";
import { accentColorOptions, type ThemeSetting } from "../core/settings";
import { Tooltip, cx } from "../core/ui";
import { KnownSection, SettingRow, useSettingsDraft } from "./SettingsFrame";

const themes: ReadonlyArray<{
  value: ThemeSetting;
  label: string;
  icon: LucideIcon;
  preview: string;
  bar: string;
}> = [
  { value: "light", label: "Light", icon: Sun, preview: "bg-white", bar: "bg-zinc-200" },
  { value: "dark", label: "Dark", icon: Moon, preview: "bg-zinc-950", bar: "bg-zinc-700" },
  {
    value: "system",
    label: "System",
    icon: Monitor,
    preview: "bg-gradient-to-r from-white to-black",
    bar: "bg-zinc-400/70",
  },
];

function ThemeChoice() {
  const { draft, updateDraft } = useSettingsDraft();
  return (
    <div role="radiogroup" aria-label="Theme" className="grid grid-cols-3 gap-3">
      {themes.map(({ value, label, icon: Icon, preview, bar }) => {
        const selected = draft.theme === value;
        return (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => updateDraft("theme", value)}
            className={cx(
              "relative flex flex-col gap-2 rounded-lg border-2 p-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring",
              selected ? "border-primary" : "border-border hover:border-muted-foreground/40",
            )}
          >
            <span
              aria-hidden
              className={cx(
                "flex h-14 flex-col gap-1.5 rounded-md border border-border p-2",
                preview,
              )}
            >
              <span className={cx("h-1.5 w-2/3 rounded", bar)} />
              <span className={cx("h-1.5 w-1/2 rounded", bar)} />
              <span className={cx("h-1.5 w-3/4 rounded", bar)} />
            </span>
            <span className="flex items-center gap-1.5 text-sm">
              <Icon className="h-4 w-4" aria-hidden />
              {label}
            </span>
            {selected && (
              <span className="absolute right-2 top-2 flex h-5 w-5 items-center justify-center rounded-full bg-primary text-primary-foreground">
                <Check className="h-3 w-3" aria-hidden />
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

function AccentChoice() {
  const { draft, updateDraft } = useSettingsDraft();
  return (
    <div role="radiogroup" aria-label="Accent Color" className="flex flex-wrap items-center gap-3">
      {accentColorOptions.map((option) => {
        const selected = draft.accentColor === option.id;
        return (
          <Tooltip key={option.id} content={option.label}>
            <button
              type="button"
              role="radio"
              aria-checked={selected}
              aria-label={option.label}
              onClick={() => updateDraft("accentColor", option.id)}
              style={{ backgroundColor: option.swatch }}
              className={cx(
                "flex h-8 w-8 items-center justify-center rounded-full text-white transition outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-card",
                selected
                  ? "scale-110 ring-2 ring-foreground ring-offset-2 ring-offset-card"
                  : "opacity-60 hover:opacity-100",
              )}
            >
              {selected && <Check className="h-4 w-4" aria-hidden />}
            </button>
          </Tooltip>
        );
      })}
    </div>
  );
}

export function AppearanceSection() {
  return (
    <KnownSection id="appearance">
      <SettingRow vertical label="Theme" control={<ThemeChoice />} />
      <SettingRow
        vertical
        label="Accent Color"
        description="Pick a primary color for buttons, links, and highlights."
        control={<AccentChoice />}
      />
    </KnownSection>
  );
}
