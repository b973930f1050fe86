// The Settings screen: every control edits a draft, and the draft reaches the settings store and
// "settings.json" 250 ms after the last change, when the user leaves, or at once with "Save
// Changes". Theme and accent follow the draft on the whole window before any commit.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { toast } from "sonner";
import { ChevronDown, Loader2, RotateCcw, Save, Settings as SettingsIcon } from "lucide-react";
import { downloadsFolder, errorMessage } from "../core/commands";
import { writeStateFileNow } from "../core/storage";
import { setAccentClass, setThemeClass } from "../core/theme";
import { addLog } from "../core/logs";
import { useSettingsStore, type Settings } from "../core/settings";
import { Button, Menu, ScreenHeader } from "../core/ui";
import { AboutSection } from "./AboutSection";
import { AiConnectionsSection } from "./AiConnectionsSection";
import { AppearanceSection } from "./AppearanceSection";
import { BehaviorSection } from "./BehaviorSection";
import { EngineSection } from "./EngineSection";
import { PerformanceSection } from "./PerformanceSection";
import {
  SettingsDraftContext,
  SettingsNav,
  activeSectionFor,
  settingsSections,
  type SettingsDraftApi,
  type SettingsSectionId,
} from "./SettingsFrame";
import {
  committedRecord,
  defaultsWithFolder,
  draftOf,
  isDraftDirty,
  isOutOfDefaults,
  pendingForGroupReset,
  pendingForResetAll,
  resetGroups,
  restoredSettingLabels,
  storedSettingsView,
  withDraftChange,
  type PendingChanges,
  type ResetGroup,
} from "./settingsDraft";
import { StorageSection } from "./StorageSection";
import { useKeptScroll } from "./keptScroll";

export const AUTOSAVE_MS = 250;

/** The defaults with the user's Downloads folder; its empty default when the folder is unknown. */
async function resolveDefaults(): Promise<Settings> {
  try {
    return defaultsWithFolder(await downloadsFolder());
  } catch {
    return defaultsWithFolder("");
  }
}

/** Puts `values` into the store and starts writing them; a write failure arrives as a log line. */
function commitSettings(values: Settings, announce: boolean): void {
  const store = useSettingsStore.getState();
  store.setSettings(committedRecord(store.settings, values));
  writeStateFileNow("settings", useSettingsStore.getState().settings).catch((error) =>
    addLog({ level: "error", message: `Failed to save settings: ${errorMessage(error)}` }),
  );
  if (announce) toast.success("Settings saved successfully");
}

function useDraft() {
  const stored = useSettingsStore((state) => state.settings);
  const view = useMemo(() => storedSettingsView(stored), [stored]);
  const [pending, setPending] = useState<PendingChanges>({});
  const draft = useMemo(() => draftOf(view, pending), [view, pending]);
  const dirty = isDraftDirty(view, pending);

  const latest = useRef({ view, draft, dirty });
  latest.current = { view, draft, dirty };

  const updateDraft = useCallback<SettingsDraftApi["updateDraft"]>((key, value) => {
    setPending((current) => withDraftChange(current, latest.current.view, key, value));
  }, []);

  const commit = useCallback((announce: boolean) => {
    commitSettings(latest.current.draft, announce);
    setPending({});
  }, []);

  // Each change of a dirty draft restarts the timer; a draft edited back to clean drops it.
  useEffect(() => {
    if (!dirty) return;
    const timer = setTimeout(() => commit(false), AUTOSAVE_MS);
    return () => clearTimeout(timer);
  }, [draft, dirty, commit]);

  // Leaving the screen commits what is still pending, without a toast.
  useEffect(
    () => () => {
      if (latest.current.dirty) commitSettings(latest.current.draft, false);
    },
    [],
  );

  return { stored, view, setPending, draft, dirty, updateDraft, commit };
}

/** While the screen is shown the window wears the draft's theme and accent. */
function useThemePreview(draft: Settings): void {
  useEffect(() => {
    setThemeClass(draft.theme);
    return () => setThemeClass(useSettingsStore.getState().settings.theme);
  }, [draft.theme]);
  useEffect(() => {
    setAccentClass(draft.accentColor);
    return () => setAccentClass(useSettingsStore.getState().settings.accentColor);
  }, [draft.accentColor]);
}

/** The defaults with the Downloads folder as reported when the screen opened. */
function useDefaultsAtOpening(): [Settings | null, (defaults: Settings) => void] {
  const [defaults, setDefaults] = useState<Settings | null>(null);
  useEffect(() => {
    let live = true;
    void resolveDefaults().then((resolved) => live && setDefaults(resolved));
    return () => {
      live = false;
    };
  }, []);
  return [defaults, setDefaults];
}

function UnsavedChangesBar({
  onSave,
  onResetAll,
  onResetGroup,
}: {
  onSave: () => void;
  onResetAll: () => void;
  onResetGroup: (group: ResetGroup) => void;
}) {
  return (
    <motion.div
      role="region"
      aria-label="Unsaved changes"
      initial={{ y: 40, opacity: 0 }}
      animate={{ y: 0, opacity: 1 }}
      exit={{ y: 40, opacity: 0 }}
      transition={{ duration: 0.2 }}
      className="absolute inset-x-4 bottom-4 z-20 flex items-center justify-between gap-3 rounded-xl border border-border bg-card px-4 py-2 shadow-lg"
    >
      <span className="text-sm text-muted-foreground">Unsaved changes</span>
      <div className="flex items-center gap-2">
        <Menu
          trigger={
            <Button>
              <RotateCcw className="h-4 w-4" aria-hidden />
              Reset
              <ChevronDown className="h-3.5 w-3.5" aria-hidden />
            </Button>
          }
          items={[
            { label: "Reset all", onSelect: onResetAll },
            null,
            ...resetGroups.map((group) => ({
              label: group.label,
              onSelect: () => onResetGroup(group),
            })),
          ]}
        />
        <Button variant="primary" onClick={onSave}>
          <Save className="h-4 w-4" aria-hidden />
          Save Changes
        </Button>
      </div>
    </motion.div>
  );
}

/** The section the content is scrolled to, worked out again on every scroll. */
function useScrollState() {
  const [active, setActive] = useState<SettingsSectionId>("appearance");

  const updateActive = useCallback((area: HTMLElement) => {
    const top = area.getBoundingClientRect().top;
    const tops = settingsSections.flatMap(({ id }) => {
      const element = area.querySelector<HTMLElement>(`#${id}`);
      return element ? [{ id, top: element.getBoundingClientRect().top - top }] : [];
    });
    setActive(activeSectionFor(tops));
  }, []);
  const { ref: scroller, onScroll } = useKeptScroll<HTMLDivElement>(updateActive);
  useEffect(() => {
    if (scroller.current) updateActive(scroller.current);
  }, [scroller, updateActive]);

  const scrollTo = useCallback(
    (id: SettingsSectionId) =>
      scroller.current
        ?.querySelector<HTMLElement>(`#${id}`)
        ?.scrollIntoView({ behavior: "smooth", block: "start" }),
    [scroller],
  );

  return { scroller, active, onScroll, scrollTo };
}

export default function SettingsScreen() {
  const { stored, view, setPending, draft, dirty, updateDraft, commit } = useDraft();
  const [defaultsAtOpening, setDefaultsAtOpening] = useDefaultsAtOpening();
  const [resetting, setResetting] = useState(false);
  const { scroller, active, onScroll, scrollTo } = useScrollState();
  useThemePreview(draft);

  const outOfDefaults = isOutOfDefaults(stored, defaultsAtOpening);
  const api = useMemo(() => ({ draft, updateDraft }), [draft, updateDraft]);

  const resetAll = async () => {
    const defaults = await resolveDefaults();
    setPending(pendingForResetAll(view, defaults));
    toast.info("Settings reset to defaults");
  };

  const resetGroup = async (group: ResetGroup) => {
    const defaults = group.id === "storage" ? await resolveDefaults() : defaultsWithFolder("");
    setPending((current) => pendingForGroupReset(view, current, group, defaults));
    toast.info("Settings reset to defaults");
  };

  const restoreDefaults = async () => {
    setResetting(true);
    try {
      const defaults = defaultsAtOpening ?? (await resolveDefaults());
      if (!defaultsAtOpening) setDefaultsAtOpening(defaults);
      const labels = restoredSettingLabels(useSettingsStore.getState().settings, defaults);
      useSettingsStore.getState().setSettings({ ...defaults });
      setPending({});
      toast.info("Settings restored to defaults", {
        description: labels.length ? `Reset: ${labels.join(", ")}` : "No changes were needed.",
      });
    } finally {
      setResetting(false);
    }
  };

  return (
    <SettingsDraftContext.Provider value={api}>
      <div className="relative flex h-full flex-col">
        <ScreenHeader
          className="px-6 pb-3 pt-5"
          icon={<SettingsIcon className="h-5 w-5" aria-hidden />}
          title="Settings"
          subtitle="Configure Quorvex behavior and appearance."
          actions={
            <Button
              size="sm"
              disabled={!outOfDefaults || resetting}
              onClick={() => void restoreDefaults()}
            >
              {resetting ? (
                <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
              ) : (
                <RotateCcw className="h-3.5 w-3.5" aria-hidden />
              )}
              Restore Defaults
            </Button>
          }
        />
        <div className="flex min-h-0 flex-1 flex-col gap-2 px-6 md:flex-row md:gap-6">
          <SettingsNav active={active} onSelect={scrollTo} />
          <div
            ref={scroller}
            onScroll={onScroll}
            data-testid="settings-content"
            className="min-h-0 flex-1 overflow-y-auto pr-1"
          >
            <div className="flex flex-col gap-4 pb-40">
              <AppearanceSection />
              <StorageSection />
              <BehaviorSection />
              <EngineSection />
              <AiConnectionsSection />
              <PerformanceSection />
              <AboutSection />
            </div>
          </div>
        </div>
        <AnimatePresence>
          {dirty && (
            <UnsavedChangesBar
              onSave={() => commit(true)}
              onResetAll={() => void resetAll()}
              onResetGroup={(group) => void resetGroup(group)}
            />
          )}
        </AnimatePresence>
      </div>
    </SettingsDraftContext.Provider>
  );
}
