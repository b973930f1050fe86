// The compact download form shown alone in the quick window: take a link from the clipboard or
// the field, choose a preset, download, and get out of the way.

import {
  useCallback,
  useEffect,
  useEffectEvent,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
} from "react";
import { toast } from "sonner";
import {
  Check,
  ClipboardPaste,
  Cookie,
  Download,
  ExternalLink,
  FolderOpen,
  Info,
  Link2,
  Loader2,
  X,
} from "lucide-react";
import { useAppRuntimeStore } from "../core/appRuntime";
import { hideMainWindowToTray, restoreMainWindow } from "../core/commands";
import { useNavigationStore } from "../core/navigation";
import { hideLinkSecrets } from "../core/secrets";
import { useSettingsStore } from "../core/settings";
import { Button, Input, Select, Tooltip } from "../core/ui";
import { useJobsStore } from "../engine/jobs";
import { classifyUrlHost, extractSupportedUrl, isPlaylistUrl } from "../engine/links";
import {
  findPreset,
  groupPresets,
  quickEligiblePresets,
  resolvePresetSelection,
  usePresetsStore,
} from "../engine/presets";
import { fillQueueSlots } from "../engine/scheduler";
import {
  describePresetSubtitles,
  presetSubtitlePreferences,
  subtitleModeLabel,
} from "../engine/subtitles";
import type { Preset } from "../engine/types";
import { useToolsStore } from "../tools/toolsStore";
import { normalizeUrlForCompare } from "./displayFormat";
import { useDownloadsServices } from "./downloadsServices";

/** How often the panel looks at the clipboard where the desktop does not report its changes. */
export const QUICK_CLIPBOARD_POLL_MS = 900;
export const QUICK_TITLE_DELAY_MS = 450;

type ClipboardState = "idle" | "reading" | "ready" | "empty" | "error";
type TitleState = "idle" | "loading" | "ready" | "error";

const ignore = () => undefined;

/** The line under the link field; nothing for an empty field. */
export function quickLinkLine(field: string, titleState: TitleState, title: string): string {
  const text = field.trim();
  if (!text) return "";
  if (isPlaylistUrl(text)) return "Playlist URL — open Advanced to pick videos.";
  switch (classifyUrlHost(text)) {
    case "supported":
      if (titleState === "loading") return "Looking up title…";
      return title || "Supported link";
    case "unknown":
      return "Host unknown — may still download with yt-dlp";
    default:
      return "URL not recognized as media";
  }
}

/** "Default folder · Start immediately · No subtitles", and the longer hover text. */
export function quickSummary(
  destinationMode: string,
  startMode: string,
  preset: Preset | undefined,
): { line: string; tooltip: string } {
  const subtitles = preset ? subtitleModeLabel(presetSubtitlePreferences(preset)) : "No subtitles";
  const line = [
    destinationMode === "ask" ? "Ask folder" : "Default folder",
    startMode === "start" ? "Start immediately" : "Queue first",
    subtitles,
  ].join(" · ");
  return {
    line,
    tooltip: `${line} · ${preset ? describePresetSubtitles(preset) : "No subtitles"}`,
  };
}

function closeToTray(): void {
  useAppRuntimeStore.getState().closeQuickMode();
  void hideMainWindowToTray().catch(ignore);
}

export default function QuickDownloadPanel() {
  const services = useDownloadsServices();
  const settings = useSettingsStore((s) => s.settings);
  const presets = usePresetsStore((s) => s.presets);
  const ytDlpRecord = useToolsStore((s) => s.tools.find((tool) => tool.id === "yt-dlp")?.status);
  const eligible = useMemo(() => quickEligiblePresets(presets), [presets]);

  // The opening values are read once, when the panel is created.
  const opening = useRef(useAppRuntimeStore.getState().quickDraft);
  const openingUrl = opening.current?.url.trim() ?? "";
  const openingPreset = () =>
    resolvePresetSelection(
      quickEligiblePresets(usePresetsStore.getState().presets),
      opening.current?.presetId ||
        useSettingsStore.getState().settings.quickDefaultPreset ||
        "default",
    );

  const [field, setField] = useState(openingUrl);
  const [presetId, setPresetId] = useState(openingPreset);
  const [clipboardLink, setClipboardLink] = useState<string>();
  const [clipboardState, setClipboardState] = useState<ClipboardState>("idle");
  const [titleState, setTitleState] = useState<TitleState>("idle");
  const [title, setTitle] = useState("");
  const [adding, setAdding] = useState(false);
  const typed = useRef(openingUrl !== "");
  const fieldRef = useRef(field);
  fieldRef.current = field;
  const lastKey = useRef("");
  const clipboardRequest = useRef(0);
  const titleRequest = useRef(0);
  const addingRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);

  const autoPaste = settings.autoPasteLinks !== false;

  const putInField = (link: string) => {
    setField(link);
    fieldRef.current = link;
    lastKey.current = normalizeUrlForCompare(link);
    typed.current = false;
  };

  const readClipboard = useCallback(
    (fill: boolean) => {
      const request = ++clipboardRequest.current;
      setClipboardState("reading");
      services.readClipboardText().then(
        (text) => {
          if (request !== clipboardRequest.current) return;
          const link = extractSupportedUrl(text);
          if (!link) {
            setClipboardLink(undefined);
            setClipboardState("empty");
            return;
          }
          setClipboardLink(link);
          setClipboardState("ready");
          if (!fill || (fieldRef.current.trim() !== "" && typed.current)) return;
          putInField(link);
        },
        () => {
          if (request !== clipboardRequest.current) return;
          setClipboardLink(undefined);
          setClipboardState("error");
        },
      );
    },
    [services],
  );

  // On a fresh start nothing has looked for yt-dlp yet and its record reads "Missing": the panel
  // waits for this run's detection, as "Checking", rather than refuse a yt-dlp on PATH.
  const [detecting, setDetecting] = useState(true);
  useEffect(() => {
    let open = true;
    void services.detectYtDlp().finally(() => open && setDetecting(false));
    return () => {
      open = false;
    };
  }, [services]);
  const ytDlpStatus = detecting ? "Checking" : ytDlpRecord;

  // The first tick only: what the panel opened with, as it is then.
  const fillOnOpen = useEffectEvent(() => {
    setField(openingUrl);
    setPresetId(openingPreset());
    readClipboard(openingUrl === "" && autoPaste);
    inputRef.current?.focus();
  });
  useEffect(() => fillOnOpen(), []);

  useEffect(
    () =>
      services.watchClipboard(
        () => readClipboard(autoPaste && !typed.current),
        QUICK_CLIPBOARD_POLL_MS,
      ),
    [services, autoPaste, readClipboard],
  );

  // The title of the link in the field, looked up once typing pauses.
  const supportedLink = extractSupportedUrl(field);
  const trimmed = field.trim();
  const playlist = isPlaylistUrl(trimmed);
  useEffect(() => {
    const request = ++titleRequest.current;
    if (!trimmed || playlist || !supportedLink) {
      setTitleState("idle");
      setTitle("");
      return;
    }
    setTitleState("loading");
    const timer = setTimeout(() => {
      services.probeMediaMetadata(supportedLink).then(
        (metadata) => {
          if (request !== titleRequest.current) return;
          const found = metadata.title.trim();
          setTitle(found);
          setTitleState(found ? "ready" : "error");
        },
        () => {
          if (request !== titleRequest.current) return;
          setTitle("");
          setTitleState("error");
        },
      );
    }, QUICK_TITLE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [trimmed, playlist, supportedLink, services]);

  const resolvedPreset = (chosen: string) => resolvePresetSelection(eligible, chosen, "default");

  const downloadNow = async () => {
    if (addingRef.current) return;
    const link = extractSupportedUrl(fieldRef.current);
    if (!link) {
      toast.error("Paste a supported media URL first.");
      return;
    }
    if (isPlaylistUrl(link)) {
      toast.error("Playlist links need the full Downloads screen", {
        description: "Use Open Advanced to pick which videos to download.",
      });
      return;
    }
    if (ytDlpStatus === "Missing") {
      toast.error("yt-dlp is missing", {
        description: "Open Tools to install yt-dlp, then try again.",
      });
      return;
    }
    addingRef.current = true;
    setAdding(true);
    try {
      let folder: string | undefined;
      if (settings.quickDownloadDestinationMode === "ask") {
        const picked = await services.pickFolder(settings.defaultDownloadDir || undefined);
        if (!picked) return;
        folder = picked;
      }
      const jobs = useJobsStore.getState();
      const jobId = jobs.addJob(link, resolvedPreset(presetId), {
        ...(folder ? { downloadDir: folder } : {}),
        origin: "tray",
      });
      if (settings.quickDownloadStartMode === "start") {
        const started = fillQueueSlots([jobId], { ignoreQueuePaused: true });
        toast.success(
          started === 0 ? "Queued (waiting for a free slot)" : "Quick download started",
        );
      } else {
        toast.success("Quick download queued");
      }
      services.fetchJobMetadata(jobId);
      closeToTray();
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      addingRef.current = false;
      setAdding(false);
    }
  };

  const openAdvanced = () => {
    const link = extractSupportedUrl(field) ?? field.trim();
    if (!link) {
      toast.error("Paste a media URL first.");
      return;
    }
    const fallback = presetId || settings.quickDefaultPreset || "default";
    useJobsStore.getState().setComposeDraft({
      url: link,
      presetId: resolvedPreset(fallback),
      overrides: { origin: "tray" },
    });
    useNavigationStore.getState().setScreen("downloads");
    useAppRuntimeStore.getState().restoreFullMode("downloads");
    void restoreMainWindow().catch(ignore);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void downloadNow();
    } else if (event.key === "Escape") {
      event.preventDefault();
      closeToTray();
    }
  };

  const shown = findPreset(eligible, presetId) ?? presets[0];
  const summary = quickSummary(
    settings.quickDownloadDestinationMode,
    settings.quickDownloadStartMode,
    shown,
  );
  const groups = groupPresets(eligible).map((group) => ({
    label: group.label,
    options: group.presets.map((preset) => ({ value: preset.id, label: preset.name })),
  }));
  const notices: { icon: typeof Info; text: string; detail?: string }[] = [];
  if (playlist)
    notices.push({
      icon: Info,
      text: "Playlist detected",
      detail: "Quick panel downloads one video at a time. Use Open Advanced to cherry-pick.",
    });
  if (ytDlpStatus === "Missing")
    notices.push({
      icon: Info,
      text: "yt-dlp is missing. Open Tools and install it before downloading.",
    });
  if (ytDlpStatus === "Checking") notices.push({ icon: Loader2, text: "Checking yt-dlp…" });
  if (settings.cookiesFilePath)
    notices.push({ icon: Cookie, text: "Cookies file will be used for this download" });

  const disabled =
    adding || !supportedLink || playlist || ytDlpStatus === "Missing" || ytDlpStatus === "Checking";
  const ClipboardIcon = clipboardState === "reading" ? Loader2 : clipboardLink ? Check : Link2;
  const clipboardLine =
    clipboardState === "reading"
      ? "Checking clipboard…"
      : clipboardState === "ready"
        ? "Clipboard link ready"
        : clipboardState === "error"
          ? "Could not read clipboard"
          : "No media link on clipboard";
  const fieldLine = quickLinkLine(field, titleState, title);
  // "Use" puts the link itself in the field; the card names it without its sign-ins.
  const shownClipboardLink = clipboardLink && hideLinkSecrets(clipboardLink);

  return (
    <section aria-label="Quick Download" className="flex h-full flex-col bg-background">
      <header className="flex items-start justify-between gap-2 border-b border-border px-4 py-2.5">
        <div>
          <h1 className="text-base font-semibold">Quick Download</h1>
          <p className="text-xs text-muted-foreground">Paste, choose preset, download.</p>
        </div>
        <Button variant="ghost" size="icon" aria-label="Close" title="Hide" onClick={closeToTray}>
          <X className="h-4 w-4" />
        </Button>
      </header>

      <div className="min-h-0 flex-1 space-y-2.5 overflow-y-auto px-4 py-2.5">
        <div className="flex items-center gap-3 rounded-lg border border-border bg-card px-3 py-2">
          <ClipboardIcon
            aria-hidden
            className={`h-4 w-4 shrink-0 ${clipboardState === "reading" ? "animate-spin" : ""}`}
          />
          <div className="min-w-0 flex-1" aria-live="polite">
            <p className="text-sm font-medium">{clipboardLine}</p>
            <p className="truncate text-xs text-muted-foreground" title={shownClipboardLink}>
              {shownClipboardLink ?? "Copy a link, then Use or Check"}
            </p>
          </div>
          <Button
            size="sm"
            disabled={clipboardState === "reading"}
            onClick={() => (clipboardLink ? putInField(clipboardLink) : readClipboard(true))}
          >
            <ClipboardPaste className="h-3.5 w-3.5" />
            {clipboardLink ? "Use" : "Check"}
          </Button>
        </div>

        <div className="space-y-2 rounded-lg border border-border bg-card px-3 py-2.5">
          <label className="block space-y-1">
            <span className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">
              Video URL
            </span>
            <Input
              ref={inputRef}
              aria-label="Video URL"
              placeholder="Paste a YouTube, TikTok, Instagram, or similar link"
              // The panel's narrow window leaves the placeholder less room than its text needs.
              className="placeholder:text-xs"
              value={field}
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => {
                typed.current = true;
                lastKey.current = "";
                setField(event.target.value);
              }}
              onKeyDown={onKeyDown}
            />
          </label>
          {fieldLine && (
            <p
              aria-live="polite"
              className="truncate text-xs text-muted-foreground"
              title={fieldLine}
            >
              {fieldLine}
            </p>
          )}
          <div className="space-y-1">
            <span className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">
              Preset
            </span>
            <Select
              label="Preset"
              placeholder="Choose preset"
              value={presetId}
              onValueChange={setPresetId}
              groups={groups}
            />
            {shown && (
              <p
                className="truncate text-xs text-muted-foreground"
                title={shown.description || undefined}
              >
                <span className="font-medium text-foreground">{shown.name}</span>
                {shown.description ? ` — ${shown.description}` : ""}
              </p>
            )}
          </div>
        </div>

        {notices.length > 0 && (
          <ul aria-label="Notices" className="space-y-1.5">
            {notices.map(({ icon: Icon, text, detail }) => (
              <li
                key={text}
                className="flex gap-2 rounded-md border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs"
              >
                <Icon aria-hidden className="mt-0.5 h-3.5 w-3.5 shrink-0" />
                <span>
                  <span className="font-medium">{text}</span>
                  {detail && <span className="block text-muted-foreground">{detail}</span>}
                </span>
              </li>
            ))}
          </ul>
        )}

        <Tooltip content={summary.tooltip}>
          <p tabIndex={0} className="truncate text-xs text-muted-foreground outline-none">
            {summary.line}
          </p>
        </Tooltip>
      </div>

      <footer className="space-y-2 border-t border-border px-4 py-2.5">
        <Button
          variant="primary"
          className="w-full justify-center"
          disabled={disabled}
          onClick={() => void downloadNow()}
        >
          {adding ? <Loader2 className="h-4 w-4 animate-spin" /> : <Download className="h-4 w-4" />}
          {adding ? "Adding..." : playlist ? "Use Advanced for playlists" : "Download Now"}
        </Button>
        <div className="grid grid-cols-2 gap-2">
          <Button className="justify-center" onClick={openAdvanced}>
            <ExternalLink className="h-4 w-4" />
            Open Advanced
          </Button>
          <Button className="justify-center" onClick={closeToTray}>
            <FolderOpen className="h-4 w-4" />
            Hide
          </Button>
        </div>
      </footer>
    </section>
  );
}
