// Concurrency, retries, speed limit, the cookies file, the Instagram path, SponsorBlock and the
// downloader's cache.

import { useEffect, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { toast } from "sonner";
import {
  AlertTriangle,
  Cookie,
  FolderOpen,
  Gauge,
  Camera,
  Layers,
  Loader2,
  RotateCcw,
  Trash2,
  X,
} from "lucide-react";
import { errorMessage } from "../core/commands";
import { dialog, fs } from "../core/shell";
import { Badge, Button, Input, Select, Slider } from "../core/ui";
import { KnownSection, SettingRow, pickedPath, useSettingsDraft } from "./SettingsFrame";
import { SponsorBlockControl } from "../downloads/SponsorBlockControl";
import { clearYtDlpCache } from "../tools/ytdlpCache";
import { displayedSpeed, speedBadge, speedUnits, storedSpeed } from "./speedLimit";

function SliderControl({
  label,
  value,
  min,
  max,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  onChange: (value: number) => void;
}) {
  return (
    <div className="flex items-center gap-3">
      <Slider label={label} value={value} min={min} max={max} onValueChange={onChange} />
      <span className="w-6 overflow-hidden text-right font-mono text-sm tabular-nums">
        <AnimatePresence mode="popLayout" initial={false}>
          <motion.span
            key={value}
            className="inline-block"
            initial={{ y: 8, opacity: 0 }}
            animate={{ y: 0, opacity: 1 }}
            exit={{ y: -8, opacity: 0 }}
            transition={{ duration: 0.15 }}
          >
            {value}
          </motion.span>
        </AnimatePresence>
      </span>
    </div>
  );
}

function SpeedLimitControl() {
  const { draft, updateDraft } = useSettingsDraft();
  const [unitIndex, setUnitIndex] = useState(0);
  const unit = speedUnits[unitIndex];
  const [typed, setTyped] = useState(() => String(displayedSpeed(draft.maxSpeed, unit)));
  const [editing, setEditing] = useState(false);

  // The field follows the stored value and the unit, but not while the user types: "1e2" on the
  // way to "1e21" would otherwise become "100" under their fingers.
  useEffect(() => {
    if (editing) return;
    const tick = setTimeout(() => setTyped(String(displayedSpeed(draft.maxSpeed, unit))), 0);
    return () => clearTimeout(tick);
  }, [draft.maxSpeed, unit, editing]);

  return (
    <div className="flex flex-wrap items-center gap-2">
      <Badge tone={draft.maxSpeed === 0 ? "neutral" : "info"}>
        {speedBadge(draft.maxSpeed, unit)}
      </Badge>
      <div className="w-32 shrink-0">
        <Input
          type="number"
          min={0}
          step="any"
          aria-label="Speed Limit"
          value={typed}
          onFocus={() => setEditing(true)}
          onBlur={() => setEditing(false)}
          onChange={(event) => {
            setTyped(event.target.value);
            // A half-typed number ("1.") reads as no number at all; wait for the next key.
            if (event.target.validity?.badInput) return;
            updateDraft("maxSpeed", storedSpeed(event.target.value, unit));
          }}
        />
      </div>
      <div className="w-28 shrink-0">
        <Select
          label="Speed unit"
          value={unit.label}
          onValueChange={(label) => setUnitIndex(speedUnits.findIndex((u) => u.label === label))}
          options={speedUnits.map((u) => ({ value: u.label, label: u.label }))}
        />
      </div>
    </div>
  );
}

export const COOKIES_NOTE =
  "Used only for downloads and private playlists that need sign-in. Quorvex never shows its contents or includes it in diagnostics.";

/** Whether the chosen cookies file is missing; answers for a path since changed are dropped. */
function useMissingFile(path: string): boolean {
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    const trimmed = path.trim();
    let live = true;
    if (!trimmed) {
      const tick = setTimeout(() => setMissing(false), 0);
      return () => clearTimeout(tick);
    }
    fs.exists(trimmed).then(
      (exists) => live && setMissing(exists !== true),
      () => live && setMissing(true),
    );
    return () => {
      live = false;
    };
  }, [path]);
  return missing;
}

function CookiesFileControl() {
  const { draft, updateDraft } = useSettingsDraft();
  const path = draft.cookiesFilePath;
  const missing = useMissingFile(path);
  const browse = async () => {
    const picked = pickedPath(
      await dialog.open({
        directory: false,
        multiple: false,
        filters: [
          { name: "Cookies", extensions: ["txt"] },
          { name: "All files", extensions: ["*"] },
        ],
      }),
    );
    if (picked) updateDraft("cookiesFilePath", picked);
  };
  return (
    <div className="flex flex-col gap-2">
      <div className="flex gap-2">
        <Input
          readOnly
          aria-label="Optional sign-in file"
          value={path}
          placeholder="No cookies file selected"
          className="font-mono text-xs"
        />
        <Button onClick={() => void browse().catch(() => undefined)}>
          <FolderOpen className="h-4 w-4" aria-hidden />
          Browse
        </Button>
        {path && (
          <Button
            variant="ghost"
            size="icon"
            aria-label="Clear cookies file"
            onClick={() => updateDraft("cookiesFilePath", "")}
          >
            <X className="h-4 w-4" aria-hidden />
          </Button>
        )}
      </div>
      <p className="text-xs text-muted-foreground">
        {COOKIES_NOTE}
        {path && " This file is ready to use."}
      </p>
      {missing && (
        <p
          role="alert"
          className="flex items-center gap-1 text-xs text-amber-700 dark:text-amber-400"
        >
          <AlertTriangle className="h-3.5 w-3.5 shrink-0" aria-hidden />
          Quorvex cannot find this file. Choose it again after exporting a new cookies.txt file.
        </p>
      )}
    </div>
  );
}

function InstagramEngineControl() {
  const { draft, updateDraft } = useSettingsDraft();
  return (
    <div className="flex flex-col gap-2">
      <div className="w-fit min-w-64 max-w-full">
        <Select
          label="Instagram Engine"
          value={draft.instagramEngine}
          onValueChange={(value) =>
            updateDraft("instagramEngine", value === "yt-dlp" ? "yt-dlp" : "downloadgram")
          }
          options={[
            { value: "downloadgram", label: "DownloadGram (recommended)" },
            { value: "yt-dlp", label: "yt-dlp" },
          ]}
        />
      </div>
      {draft.instagramEngine === "yt-dlp" && (
        <p className="text-xs text-muted-foreground">
          Some posts still need a cookies.txt file (above). Prefer DownloadGram if downloads fail or
          look blocked.
        </p>
      )}
    </div>
  );
}

function ClearCacheButton() {
  const [clearing, setClearing] = useState(false);
  const clear = async () => {
    setClearing(true);
    try {
      await clearYtDlpCache();
      toast.success("Downloader cache cleared", { description: "Try the link again." });
    } catch (error) {
      toast.error(`Failed to clear cache: ${errorMessage(error)}`);
    } finally {
      setClearing(false);
    }
  };
  return (
    <Button disabled={clearing} onClick={() => void clear()}>
      {clearing ? (
        <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
      ) : (
        <Trash2 className="h-4 w-4" aria-hidden />
      )}
      {clearing ? "Clearing..." : "Clear cache"}
    </Button>
  );
}

export function EngineSection() {
  const { draft, updateDraft } = useSettingsDraft();
  return (
    <KnownSection id="engine">
      <SettingRow
        vertical
        icon={Layers}
        label="Max Concurrent Downloads"
        description="Number of videos to download at once."
        control={
          <SliderControl
            label="Max Concurrent Downloads"
            value={draft.maxConcurrency}
            min={1}
            max={10}
            onChange={(value) => updateDraft("maxConcurrency", value)}
          />
        }
      />
      <SettingRow
        vertical
        icon={RotateCcw}
        label="Max Retries"
        description="Number of attempts if a download fails."
        control={
          <SliderControl
            label="Max Retries"
            value={draft.maxRetries}
            min={0}
            max={5}
            onChange={(value) => updateDraft("maxRetries", value)}
          />
        }
      />
      <SettingRow
        vertical
        icon={Gauge}
        label="Speed Limit"
        description="Limit download speed (0 = unlimited)."
        control={<SpeedLimitControl />}
      />
      <SettingRow
        vertical
        icon={Cookie}
        label="Optional sign-in file"
        description="Only needed when a site asks you to sign in. Export a cookies.txt file from your browser, then choose it here."
        control={<CookiesFileControl />}
      />
      <SettingRow
        vertical
        icon={Camera}
        label="Instagram Engine"
        description="DownloadGram is the reliable default. yt-dlp can work on public posts with a modern x64 build (curl_cffi is already inside Quorvex’s managed yt-dlp)."
        control={<InstagramEngineControl />}
      />
      <SponsorBlockControl
        mode={draft.sponsorBlockMode}
        onModeChange={(mode) => updateDraft("sponsorBlockMode", mode)}
        categories={draft.sponsorBlockCategories}
        onCategoriesChange={(categories) => updateDraft("sponsorBlockCategories", categories)}
        compact={false}
        disabled={false}
      />
      <SettingRow
        vertical
        icon={Trash2}
        label="Clear downloader cache"
        description="Try this if a site keeps failing or repeatedly asks you to sign in. It does not delete your downloads."
        control={<ClearCacheButton />}
      />
    </KnownSection>
  );
}
