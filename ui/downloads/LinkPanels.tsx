// The three panels under the URL box that say what a link holds before anything is downloaded:
// the duplicate notice, the preview card and the playlist picker. They only show and report
// choices; the composer fetches their data.

import { useEffect, useMemo, useState } from "react";
import {
  AlertTriangle,
  Film,
  FolderOpen,
  History,
  LayoutGrid,
  List,
  Loader2,
  X,
} from "lucide-react";
import { Badge, Button, SegmentedControl, cx } from "../core/ui";
import type { PlaylistEntry } from "../engine/types";
import { entriesOfUrl, useHistoryStore } from "../library/historyStore";
import { PLAYLIST_ENTRY_LIMIT } from "../engine/links";
import type { LinkPreview, LoadStatus } from "./composeState";
import { PRIVATE_LIST_HINT } from "./addFlow";
import { useDownloadsServices } from "./downloadsServices";
import { formatFileSize, formatMediaDuration, formatTimeAgo } from "./displayFormat";

// ---- duplicate notice ----------------------------------------------------------------------

type FileState = "pending" | "exists" | "missing" | "none";

/** Tells that the link was downloaded before, and whether that file is still there. */
export function DuplicateNotice({ url, onDismiss }: { url: string; onDismiss: () => void }) {
  const services = useDownloadsServices();
  const entries = useHistoryStore((state) => state.entries);
  const matches = useMemo(() => entriesOfUrl(entries, url), [entries, url]);
  const newest = matches[0];
  const path = newest?.outputPath;
  const [dismissed, setDismissed] = useState(false);
  const [file, setFile] = useState<FileState>("none");

  useEffect(() => {
    if (!path) {
      setFile("none");
      return;
    }
    let live = true;
    setFile("pending");
    services.fileExists(path).then(
      (exists) => live && setFile(exists ? "exists" : "missing"),
      // A refused or failed test counts as a missing file.
      () => live && setFile("missing"),
    );
    return () => {
      live = false;
    };
  }, [path, services]);

  if (!newest || dismissed) return null;
  const facts = [formatTimeAgo(newest.downloadedAt)];
  if (newest.format) facts.push(newest.format.toUpperCase());
  const size = formatFileSize(newest.fileSize);
  if (size) facts.push(size);
  if (file === "exists") facts.push("File exists");
  if (file === "missing") facts.push("File removed");

  return (
    <div
      role="status"
      className="flex items-center gap-3 rounded-md border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-sm"
    >
      <History className="h-4 w-4 shrink-0 text-amber-600 dark:text-amber-300" />
      <div className="min-w-0 flex-1">
        <p className="font-medium">
          Downloaded before{matches.length > 1 ? ` (${matches.length} times)` : ""}
        </p>
        <p className="truncate text-xs text-muted-foreground">{facts.join(" · ")}</p>
      </div>
      {file === "exists" && (
        <Button size="sm" onClick={() => void services.openFile(path!)}>
          <FolderOpen className="h-3.5 w-3.5" />
          Open
        </Button>
      )}
      <Button
        variant="ghost"
        size="icon"
        aria-label="Dismiss"
        title="Dismiss"
        onClick={() => {
          setDismissed(true);
          onDismiss();
        }}
      >
        <X className="h-4 w-4" />
      </Button>
    </div>
  );
}

// ---- preview card --------------------------------------------------------------------------

const WEB_ADDRESS = /^https?:/i;

function Spinner() {
  return <Loader2 className="h-4 w-4 shrink-0 animate-spin" aria-hidden />;
}

function WarningCard({ title, message }: { title: string; message: string }) {
  return (
    <div className="flex gap-2 rounded-md border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-sm">
      <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0 text-amber-600 dark:text-amber-300" />
      <div className="min-w-0">
        <p className="font-medium">{title}</p>
        <p className="break-words text-xs text-muted-foreground">{message}</p>
      </div>
    </div>
  );
}

function subtitleFact(preview: LinkPreview): string | undefined {
  if (!preview.hasManualSubtitles && !preview.hasAutoSubtitles) return undefined;
  const languages = preview.availableSubtitleLanguages ?? [];
  if (languages.length === 0) return "Subtitles";
  const shown = languages.slice(0, 4).join(", ");
  return `Subtitles (${shown}${languages.length > 4 ? "…" : ""})`;
}

export function LinkPreviewCard({
  status,
  preview,
  error,
}: {
  status: LoadStatus;
  preview?: LinkPreview;
  error?: string;
}) {
  if (status === "loading")
    return (
      <p aria-live="polite" className="flex items-center gap-2 text-sm text-muted-foreground">
        <Spinner />
        Fetching title, thumbnail, and available qualities…
      </p>
    );
  if (status === "error")
    return (
      <div aria-live="polite">
        <WarningCard
          title="Could not load preview"
          message={error || "The link may still download. Try adding it anyway."}
        />
      </div>
    );
  if (status !== "ready" || !preview) return null;

  const duration = formatMediaDuration(preview.mediaDurationSeconds);
  const summary = preview.mediaCollectionSummary;
  const facts: string[] = [];
  if (duration) facts.push(duration);
  if (summary)
    facts.push(
      summary.kind === "carousel" ? `Carousel · ${summary.totalItems} items` : "Single post",
    );
  const subtitles = subtitleFact(preview);
  if (subtitles) facts.push(subtitles);
  const formats = preview.formats ?? [];

  return (
    <article
      aria-live="polite"
      aria-label="Link preview"
      className="flex gap-3 rounded-md border border-border p-2"
    >
      <div className="relative h-[72px] w-32 shrink-0 overflow-hidden rounded bg-muted">
        {WEB_ADDRESS.test(preview.thumbnailUrl) ? (
          <img
            src={preview.thumbnailUrl}
            alt=""
            loading="lazy"
            referrerPolicy="no-referrer"
            className="h-full w-full object-cover"
          />
        ) : (
          <Film className="m-auto h-full w-6 text-muted-foreground" aria-hidden />
        )}
        {duration && (
          <span className="absolute bottom-1 right-1 rounded bg-black/75 px-1 text-[10px] font-medium text-white">
            {duration}
          </span>
        )}
      </div>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium" title={preview.title || undefined}>
          {preview.title || "Untitled media"}
        </p>
        {preview.uploader && (
          <p className="truncate text-xs text-muted-foreground">{preview.uploader}</p>
        )}
        {facts.length > 0 && <p className="text-xs text-muted-foreground">{facts.join(" · ")}</p>}
        {formats.length > 0 ? (
          <div className="mt-1 flex flex-wrap gap-1">
            {formats.map((format) => {
              const parts = [format.label];
              if (format.note) parts.push(format.note);
              const size = formatFileSize(format.filesizeBytes);
              if (size) parts.push(size);
              return (
                <Badge key={format.id} className="font-normal">
                  {parts.join(" · ")}
                </Badge>
              );
            })}
          </div>
        ) : (
          <p className="mt-1 text-xs text-muted-foreground">
            {summary
              ? "Instagram keeps original files; presets only affect video items."
              : "Qualities will be chosen by your preset when the download starts."}
          </p>
        )}
      </div>
    </article>
  );
}

// ---- playlist picker -----------------------------------------------------------------------

export interface PlaylistPickerProps {
  status: LoadStatus;
  entries: readonly PlaylistEntry[];
  selectedKeys: ReadonlySet<string>;
  onSelectedKeysChange: (keys: Set<string>) => void;
  errorMessage?: string;
  truncated: boolean;
  canPreferSingleVideo: boolean;
  preferSingleVideo: boolean;
  onPreferSingleVideoChange: (value: boolean) => void;
}

function toggled(keys: ReadonlySet<string>, key: string, on: boolean): Set<string> {
  const next = new Set(keys);
  if (on) next.add(key);
  else next.delete(key);
  return next;
}

// A listing holds up to 400 rows: plain check boxes and rows that skip layout and paint while off
// screen keep opening and closing it within a frame.
function RowCheckbox({
  label,
  checked,
  onCheckedChange,
}: {
  label: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}) {
  return (
    <input
      type="checkbox"
      aria-label={label}
      checked={checked}
      onChange={(event) => onCheckedChange(event.target.checked)}
      className="h-4 w-4 shrink-0 cursor-pointer rounded accent-primary outline-none focus-visible:ring-2 focus-visible:ring-ring"
    />
  );
}

const offscreenRow = { contentVisibility: "auto", containIntrinsicSize: "auto 32px" } as const;

export function PlaylistPicker(props: PlaylistPickerProps) {
  const [view, setView] = useState<"list" | "cards">("list");
  const { status, entries, selectedKeys } = props;

  if (status === "idle") return null;
  if (status === "loading")
    return (
      <p className="flex items-center gap-2 text-sm text-muted-foreground">
        <Spinner />
        Scanning playlist entries…
      </p>
    );
  if (status === "error")
    return (
      <div className="space-y-2">
        <WarningCard
          title="Could not load playlist"
          message={props.errorMessage || PRIVATE_LIST_HINT}
        />
        {props.canPreferSingleVideo && (
          <Button size="sm" onClick={() => props.onPreferSingleVideoChange(true)}>
            Download this video only
          </Button>
        )}
      </div>
    );
  if (props.preferSingleVideo)
    return (
      <div className="flex items-center justify-between gap-3 rounded-md border border-border px-3 py-2 text-sm">
        <div className="min-w-0">
          <p className="font-medium">This video only</p>
          <p className="text-xs text-muted-foreground">
            Playlist list= ignored — one job for the open video.
          </p>
        </div>
        <Button size="sm" onClick={() => props.onPreferSingleVideoChange(false)}>
          Pick from playlist
        </Button>
      </div>
    );
  if (entries.length === 0) return null;

  const allSelected = entries.every((entry) => selectedKeys.has(entry.key));
  const count = entries.filter((entry) => selectedKeys.has(entry.key)).length;
  const select = (entry: PlaylistEntry, on: boolean) =>
    props.onSelectedKeysChange(toggled(selectedKeys, entry.key, on));

  return (
    <section aria-label="Playlist picker" className="rounded-md border border-border">
      <header className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        <p className="min-w-0 flex-1 text-sm font-medium">
          Playlist · {count}/{entries.length} selected
          {props.truncated && (
            <span className="font-normal text-muted-foreground">
              {" "}
              (first {PLAYLIST_ENTRY_LIMIT} items)
            </span>
          )}
        </p>
        {props.canPreferSingleVideo && (
          <Button size="sm" onClick={() => props.onPreferSingleVideoChange(true)}>
            This video only
          </Button>
        )}
        <SegmentedControl
          label="Playlist view"
          value={view}
          onValueChange={(value) => setView(value as "list" | "cards")}
          options={[
            { value: "list", label: "List", icon: <List className="h-3.5 w-3.5" /> },
            { value: "cards", label: "Cards", icon: <LayoutGrid className="h-3.5 w-3.5" /> },
          ]}
        />
        <Button
          size="sm"
          onClick={() =>
            props.onSelectedKeysChange(
              allSelected ? new Set() : new Set(entries.map((entry) => entry.key)),
            )
          }
        >
          {allSelected ? "None" : "All"}
        </Button>
      </header>
      {view === "list" ? (
        <ul aria-label="Playlist items" className="max-h-56 overflow-y-auto py-1">
          {entries.map((entry) => {
            const duration = formatMediaDuration(entry.durationSeconds);
            return (
              <li
                key={entry.key}
                style={offscreenRow}
                className="flex items-center gap-2 px-3 py-1.5 text-sm"
              >
                <RowCheckbox
                  label={`Select ${entry.title}`}
                  checked={selectedKeys.has(entry.key)}
                  onCheckedChange={(on) => select(entry, on)}
                />
                {entry.index > 0 && (
                  <span className="w-8 shrink-0 text-right text-xs tabular-nums text-muted-foreground">
                    {entry.index}
                  </span>
                )}
                <span className="min-w-0 flex-1 truncate" title={entry.title}>
                  {entry.title}
                </span>
                {duration && (
                  <span className="shrink-0 text-xs tabular-nums text-muted-foreground">
                    {duration}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      ) : (
        <ul
          aria-label="Playlist items as cards"
          className="grid max-h-64 grid-cols-1 gap-2 overflow-y-auto p-2 sm:grid-cols-2"
        >
          {entries.map((entry) => {
            const selected = selectedKeys.has(entry.key);
            return (
              // No content-visibility here, unlike the list's rows: WebKitGTK lays grid items
              // that skip their contents out at their placeholder size, clipping each card.
              <li
                key={entry.key}
                className={cx(
                  "flex gap-2 rounded-md border p-2 text-sm",
                  selected ? "border-primary bg-primary/5" : "border-border",
                )}
              >
                <RowCheckbox
                  label={`Select ${entry.title}`}
                  checked={selected}
                  onCheckedChange={(on) => select(entry, on)}
                />
                <div className="min-w-0 flex-1">
                  {entry.index > 0 && (
                    <p className="text-xs text-muted-foreground">#{entry.index}</p>
                  )}
                  <p className="line-clamp-2" title={entry.title}>
                    {entry.title}
                  </p>
                  <p className="text-xs text-muted-foreground">
                    {formatMediaDuration(entry.durationSeconds)}
                  </p>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <footer className="border-t border-border px-3 py-2 text-xs text-muted-foreground">
        Selected items are added as separate single-video downloads (not the whole playlist URL).
      </footer>
    </section>
  );
}
