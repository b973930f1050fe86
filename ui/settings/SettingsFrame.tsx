// The parts every Settings section is built from: the draft the controls edit, the collapsible
// section with its attention spotlight, the row, and the section navigation.

import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { AnimatePresence, motion } from "motion/react";
import {
  Activity,
  ChevronDown,
  Gauge,
  HardDrive,
  Info,
  MousePointerClick,
  Palette,
  Sparkles,
  type LucideIcon,
} from "lucide-react";
import { Switch, cx } from "../core/ui";
import type { Settings } from "../core/settings";
import { useAttentionStore } from "../core/attention";
import type { SettingKey } from "./settingsDraft";
import { SPOTLIGHT_MS } from "../core/navigation";

export type SettingsSectionId =
  "appearance" | "storage" | "behavior" | "engine" | "ai" | "performance" | "about";

export interface SettingsSectionInfo {
  id: SettingsSectionId;
  navLabel: string;
  title: string;
  description: string;
  icon: LucideIcon;
}

export const settingsSections: readonly SettingsSectionInfo[] = [
  {
    id: "appearance",
    navLabel: "Appearance",
    title: "Appearance",
    description: "Theme, colors, and visual preferences.",
    icon: Palette,
  },
  {
    id: "storage",
    navLabel: "Storage",
    title: "Storage",
    description: "Where your downloads are saved.",
    icon: HardDrive,
  },
  {
    id: "behavior",
    navLabel: "Behavior",
    title: "Behavior",
    description: "Notifications, clipboard, and file handling preferences.",
    icon: MousePointerClick,
  },
  {
    id: "engine",
    navLabel: "Engine",
    title: "Download Engine",
    description: "Concurrency, retries, and speed limits for yt-dlp.",
    icon: Gauge,
  },
  {
    id: "ai",
    navLabel: "AI connections",
    title: "AI connections",
    description:
      "Optional. Add a provider only when you want to use an AI feature such as transcript or translation.",
    icon: Sparkles,
  },
  {
    id: "performance",
    navLabel: "Performance",
    title: "Performance",
    description:
      "Startup timings from this session. Copy them into GitHub issues with support info.",
    icon: Activity,
  },
  {
    id: "about",
    navLabel: "About",
    title: "About",
    description: "App info, updates, and links.",
    icon: Info,
  },
];

export function sectionInfo(id: SettingsSectionId): SettingsSectionInfo {
  return settingsSections.find((section) => section.id === id)!;
}

// ---- the draft ----------------------------------------------------------------------------

export interface SettingsDraftApi {
  draft: Settings;
  updateDraft: <K extends SettingKey>(key: K, value: Settings[K]) => void;
}

export const SettingsDraftContext = createContext<SettingsDraftApi | null>(null);

export function useSettingsDraft(): SettingsDraftApi {
  const api = useContext(SettingsDraftContext);
  if (!api) throw new Error("useSettingsDraft outside the Settings screen");
  return api;
}

// ---- section --------------------------------------------------------------------------------

/**
 * Opens the section, spotlights it and scrolls to it when an attention target names it. The
 * target is cleared at once so that it fires only once; a newer target for the same section, or
 * the section going away, cancels the steps not yet run.
 */
function useSectionAttention(
  id: string,
  element: React.RefObject<HTMLElement | null>,
  setOpen: (open: boolean) => void,
): boolean {
  const target = useAttentionStore((state) => state.target);
  const [spotlight, setSpotlight] = useState<number | null>(null);
  const cancel = useRef<() => void>(() => undefined);

  useEffect(() => () => cancel.current(), []);
  useEffect(() => {
    if (!target || target.screen !== "settings") return;
    if (target.targetType !== "section" || target.targetId !== id) return;
    const token = target.token;
    cancel.current();
    useAttentionStore.getState().clearTarget(token);
    let frame = 0;
    let hide: ReturnType<typeof setTimeout> | undefined;
    const tick = setTimeout(() => {
      setOpen(true);
      setSpotlight(token);
      frame = requestAnimationFrame(() =>
        element.current?.scrollIntoView({ behavior: "smooth", block: "start" }),
      );
      hide = setTimeout(
        () => setSpotlight((current) => (current === token ? null : current)),
        SPOTLIGHT_MS,
      );
    }, 0);
    cancel.current = () => {
      clearTimeout(tick);
      if (hide !== undefined) clearTimeout(hide);
      cancelAnimationFrame(frame);
    };
  }, [target, id, element, setOpen]);
  return spotlight !== null;
}

export function SettingsSection({
  id,
  icon: Icon,
  title,
  description,
  children,
  defaultOpen = true,
}: {
  id: string;
  icon: LucideIcon;
  title: string;
  description: string;
  children: ReactNode;
  defaultOpen?: boolean;
}) {
  const [open, setOpen] = useState(defaultOpen);
  const element = useRef<HTMLElement>(null);
  const spotlight = useSectionAttention(id, element, setOpen);
  const contentId = `${id}-content`;

  return (
    <section
      id={id}
      ref={element}
      aria-labelledby={`${id}-title`}
      data-spotlight={spotlight || undefined}
      className={cx(
        "scroll-mt-2 rounded-xl border border-border bg-card transition-colors duration-500",
        spotlight && "bg-primary/5 ring-2 ring-primary/25",
      )}
    >
      <button
        type="button"
        aria-expanded={open}
        aria-controls={contentId}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-3 rounded-xl px-4 py-3 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
          <Icon className="h-4 w-4" aria-hidden="true" />
        </span>
        <span className="min-w-0 flex-1">
          <span id={`${id}-title`} className="block text-base font-semibold">
            {title}
          </span>
          <span className="block text-xs text-muted-foreground">{description}</span>
        </span>
        <ChevronDown
          aria-hidden="true"
          className={cx("h-4 w-4 shrink-0 transition-transform", !open && "-rotate-90")}
        />
      </button>
      <AnimatePresence initial={false}>
        {open && (
          <motion.div
            id={contentId}
            key="content"
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: 0.25 }}
            className="overflow-hidden"
          >
            <div className="flex flex-col gap-2 px-4 pb-4">{children}</div>
          </motion.div>
        )}
      </AnimatePresence>
    </section>
  );
}

/** One of the screen's seven sections, with the title, icon and line of the section table. */
export function KnownSection({ id, children }: { id: SettingsSectionId; children: ReactNode }) {
  const info = sectionInfo(id);
  return (
    <SettingsSection id={id} icon={info.icon} title={info.title} description={info.description}>
      {children}
    </SettingsSection>
  );
}

// ---- row ----------------------------------------------------------------------------------

export function SettingRow({
  icon: Icon,
  label,
  description,
  control,
  vertical,
  disabled,
  inset,
}: {
  icon?: LucideIcon;
  label: ReactNode;
  description?: ReactNode;
  control: ReactNode;
  vertical?: boolean;
  disabled?: boolean;
  inset?: boolean;
}) {
  return (
    <div
      role="group"
      aria-label={typeof label === "string" ? label : undefined}
      aria-disabled={disabled || undefined}
      className={cx(
        "flex gap-3 rounded-lg border border-border px-3 py-3",
        vertical ? "flex-col" : "items-center justify-between",
        disabled && "pointer-events-none opacity-60",
        inset && "ml-6 border-dashed",
      )}
    >
      <div className="flex min-w-0 items-start gap-3">
        {Icon && <Icon className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground" aria-hidden />}
        <div className="min-w-0">
          <div className="text-sm font-medium">{label}</div>
          {description && <div className="text-xs text-muted-foreground">{description}</div>}
        </div>
      </div>
      <div className={cx(vertical ? "w-full" : "shrink-0")}>{control}</div>
    </div>
  );
}

/** A row whose control is an on/off switch for one boolean setting. */
export function SwitchRow({
  settingKey,
  label,
  description,
  icon,
  inset,
  disabled,
  onChange,
}: {
  settingKey: SettingKey;
  label: string;
  description: string;
  icon?: LucideIcon;
  inset?: boolean;
  disabled?: boolean;
  onChange?: (checked: boolean) => void;
}) {
  const { draft, updateDraft } = useSettingsDraft();
  const change =
    onChange ??
    ((checked: boolean) => updateDraft(settingKey, checked as Settings[typeof settingKey]));
  return (
    <SettingRow
      icon={icon}
      label={label}
      description={description}
      inset={inset}
      disabled={disabled}
      control={
        <Switch
          label={label}
          checked={draft[settingKey] === true}
          onCheckedChange={change}
          disabled={disabled}
        />
      }
    />
  );
}

/** The one path a picker answered, or nothing when it was cancelled. */
export function pickedPath(answer: string | string[] | null): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer || null;
}

// ---- navigation ---------------------------------------------------------------------------

/** How far below the top of the scrolling area a section's top may sit and still be current. */
export const ACTIVE_SECTION_OFFSET = 120;

/**
 * The current section: walking from the last to the first, the first whose top edge lies at
 * most 120 px below the scrolling area's top; the first section when none does.
 */
export function activeSectionFor(
  tops: ReadonlyArray<{ id: SettingsSectionId; top: number }>,
): SettingsSectionId {
  for (let index = tops.length - 1; index >= 0; index--) {
    if (tops[index].top <= ACTIVE_SECTION_OFFSET) return tops[index].id;
  }
  return tops[0]?.id ?? "appearance";
}

export function SettingsNav({
  active,
  onSelect,
}: {
  active: SettingsSectionId;
  onSelect: (id: SettingsSectionId) => void;
}) {
  return (
    <>
      <nav aria-label="Settings sections" className="hidden w-44 shrink-0 flex-col gap-1 md:flex">
        {settingsSections.map(({ id, navLabel, icon: Icon }) => (
          <button
            key={id}
            type="button"
            aria-current={id === active ? "true" : undefined}
            onClick={() => onSelect(id)}
            className={cx(
              "flex items-center gap-2 rounded-md px-3 py-2 text-left text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
              id === active
                ? "bg-primary/10 font-medium text-primary"
                : "text-muted-foreground hover:bg-muted hover:text-foreground",
            )}
          >
            <Icon className="h-4 w-4 shrink-0" aria-hidden />
            {navLabel}
          </button>
        ))}
      </nav>
      <nav
        aria-label="Settings sections"
        // Wrapped rather than scrolled sideways, so the current section's chip stays in view.
        className="flex shrink-0 flex-wrap gap-1 pb-2 md:hidden"
      >
        {settingsSections.map(({ id, navLabel, icon: Icon }) => (
          <button
            key={id}
            type="button"
            aria-current={id === active ? "true" : undefined}
            onClick={() => onSelect(id)}
            className={cx(
              "flex shrink-0 items-center gap-1 rounded-full border px-3 py-1 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring",
              id === active
                ? "border-primary bg-primary/10 text-primary"
                : "border-border text-muted-foreground hover:bg-muted",
            )}
          >
            <Icon className="h-3.5 w-3.5" aria-hidden />
            {navLabel}
          </button>
        ))}
      </nav>
    </>
  );
}
