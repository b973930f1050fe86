// What is known of one download: the media facts of its file (read with ffprobe) beside the facts
// stored with the job or history entry. Opened for a history entry it also offers the failure's
// copy and doctor, renaming the file, a clip, why a followed download was made, notes and tags.

import { useEffect, useRef, useState } from "react";
import { Loader2, Pencil, Plus, Scissors, X } from "lucide-react";
import { toast } from "sonner";
import { renameFileNoReplace } from "../core/commands";
import { Badge, Button, Dialog, Input, Textarea, Tooltip } from "../core/ui";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { useLibraryStore } from "../library/libraryStore";
import { providePropertiesDialog } from "../library/propertiesDialog";
import { DownloadDoctorDialog } from "./DownloadDoctorDialog";
import { checkLinkMessage } from "./checkLink";
import { ClipMakerDialog } from "./ClipMakerDialog";
import { mediaLengthOf } from "./clips";
import { copyTextToClipboard } from "../core/copyText";
import { useDownloadsServices } from "./downloadsServices";
import {
  mediaRows,
  planRename,
  probeMediaInfo,
  type MediaInfo,
  type StoredFacts,
} from "../engine/mediaInfo";
import { fileNameOf, formatFailureSummary } from "./queueView";

export interface PropertiesDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  stored: StoredFacts;
  historyEntry?: HistoryEntry;
  fileExists?: boolean;
}

const RENAME_FAILED = "Failed to rename file";

function useProbe(open: boolean, path: string | undefined) {
  const [probe, setProbe] = useState<{ path: string; info: MediaInfo | undefined } | null>(null);
  useEffect(() => {
    if (!open || !path) return;
    let live = true;
    void probeMediaInfo(path).then((info) => live && setProbe({ path, info }));
    return () => {
      live = false;
    };
  }, [open, path]);
  const done = !path || probe?.path === path;
  return { done, info: probe && probe.path === path ? probe.info : undefined };
}

function Section({ title, children }: { title: React.ReactNode; children: React.ReactNode }) {
  return (
    <section className="space-y-1.5">
      <h3 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">
        {title}
      </h3>
      {children}
    </section>
  );
}

function RenameRow({ entry, canEdit }: { entry: HistoryEntry; canEdit: boolean }) {
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState("");
  const current = entry.outputPath ? fileNameOf(entry.outputPath) : "";
  const save = async () => {
    const plan = planRename(entry.outputPath, name);
    if (plan.kind === "nothing") return;
    if (plan.kind === "same") return setEditing(false);
    if (plan.kind === "refused") {
      toast.error(RENAME_FAILED, {
        description: 'A file name cannot hold a path separator or be "." or "..".',
      });
      return;
    }
    try {
      // Never replace: renaming onto another download's file would silently destroy it.
      await renameFileNoReplace(entry.outputPath!, plan.to);
    } catch {
      toast.error(RENAME_FAILED);
      return;
    }
    const history = useHistoryStore.getState();
    history.setEntries(
      history.entries.map((e) => (e.id === entry.id ? { ...e, outputPath: plan.to } : e)),
    );
    toast.success("File renamed");
    setEditing(false);
  };
  if (editing)
    return (
      <form
        className="flex gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <Input
          aria-label="File name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          autoFocus
        />
        <Button type="submit" variant="primary">
          Save
        </Button>
        <Button onClick={() => setEditing(false)}>Cancel</Button>
      </form>
    );
  return (
    <div className="flex items-center gap-2 text-sm">
      <span className="min-w-0 flex-1 break-all">{current || "—"}</span>
      {canEdit && (
        <Button
          variant="ghost"
          size="icon"
          aria-label="Rename file"
          onClick={() => {
            setName(current);
            setEditing(true);
          }}
        >
          <Pencil className="h-4 w-4" />
        </Button>
      )}
    </div>
  );
}

function NotesAndTags({ entry }: { entry: HistoryEntry }) {
  const [notes, setNotes] = useState(entry.notes ?? "");
  const [tag, setTag] = useState("");
  const history = useHistoryStore.getState();
  const addTag = () => {
    const trimmed = tag.trim();
    if (trimmed && !(entry.tags ?? []).includes(trimmed)) history.addTag(entry.id, trimmed);
    setTag("");
  };
  return (
    <>
      <Section title="Notes">
        <Textarea
          aria-label="Notes"
          placeholder="Add personal notes here..."
          value={notes}
          onChange={(e) => setNotes(e.target.value)}
          onBlur={() => {
            history.updateNote(entry.id, notes);
            toast.success("Note saved");
          }}
        />
        <p className="text-xs text-muted-foreground">Auto-saved on blur</p>
      </Section>
      <Section title="Tags">
        <div className="flex flex-wrap gap-1">
          {(entry.tags ?? []).map((t) => (
            <Badge key={t}>
              {t}
              <button
                type="button"
                aria-label={`Remove tag ${t}`}
                onClick={() => history.removeTag(entry.id, t)}
              >
                <X className="h-3 w-3" />
              </button>
            </Badge>
          ))}
        </div>
        <div className="flex gap-2">
          {/* The dialog opens here: the notes above save and say so whenever they are left. */}
          <Input
            data-autofocus
            aria-label="New tag"
            placeholder="Add tag..."
            value={tag}
            onChange={(e) => setTag(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                addTag();
              }
            }}
          />
          <Button aria-label="Add tag" disabled={tag.trim() === ""} onClick={addTag}>
            <Plus className="h-4 w-4" />
          </Button>
        </div>
      </Section>
    </>
  );
}

function WhyDownloaded({ entry }: { entry: HistoryEntry }) {
  const { watchlists, collections, rules } = useLibraryStore.getState();
  const follow = watchlists.find((w) => w.id === entry.sourceRef?.watchlistId);
  if (!follow) return null;
  const rule = rules.find((r) => r.id === entry.appliedRuleId);
  const folder = collections.find((c) => c.id === entry.collectionId);
  const details =
    [
      rule ? `Rule: ${rule.name}. ` : "",
      folder ? `Saved in ${folder.name}. ` : "",
      entry.presetName ? `Using ${entry.presetName}.` : "",
    ].join("") || "Downloaded from your YouTube follow.";
  return (
    <Section title="Why this downloaded">
      <p className="text-sm">You follow {follow.label}</p>
      <p className="text-xs text-muted-foreground">{details.trim()}</p>
    </Section>
  );
}

export function PropertiesDialog({
  open,
  onOpenChange,
  stored,
  historyEntry,
  fileExists,
}: PropertiesDialogProps) {
  const services = useDownloadsServices();
  const { done, info } = useProbe(open, stored.outputPath);
  const [doctorOpen, setDoctorOpen] = useState(false);
  const [clipOpen, setClipOpen] = useState(false);
  const clipOpenings = useRef(0);
  // The entry as the store holds it now, so renames, notes and tags show at once.
  const liveEntry = useHistoryStore((s) =>
    historyEntry ? (s.entries.find((e) => e.id === historyEntry.id) ?? historyEntry) : undefined,
  );
  const rows = mediaRows(stored, info);
  const mediaLength = liveEntry ? mediaLengthOf(liveEntry, info?.durationSeconds) : 0;
  const canClip = !!liveEntry?.outputPath && fileExists === true && mediaLength > 1;

  const media = (
    <Section
      title={
        <span className="inline-flex items-center gap-2">
          Media
          {!done && (
            <>
              <Loader2 className="h-3 w-3 animate-spin" aria-hidden /> Probing…
            </>
          )}
        </span>
      }
    >
      {rows.length > 0 ? (
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
          {rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted-foreground">{label}</dt>
              <dd className="min-w-0 break-all">{value}</dd>
            </div>
          ))}
        </dl>
      ) : (
        <p className="text-sm text-muted-foreground">
          {done ? "No media info available" : "Reading media info…"}
        </p>
      )}
    </Section>
  );

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Properties"
      className={liveEntry ? "max-w-3xl" : undefined}
      footer={<Button onClick={() => onOpenChange(false)}>Close</Button>}
    >
      {!liveEntry ? (
        media
      ) : (
        <div className="grid gap-6 md:grid-cols-2">
          <div className="space-y-4">
            {media}
            {liveEntry.failReason && (
              <Section title="Failure">
                <p className="whitespace-pre-line text-sm text-red-700 dark:text-red-300">
                  {liveEntry.failReason}
                </p>
                <div className="flex gap-2">
                  <Button
                    size="sm"
                    onClick={() =>
                      void copyTextToClipboard(
                        formatFailureSummary({
                          title: liveEntry.title,
                          url: liveEntry.url,
                          failReason: liveEntry.failReason,
                        }),
                        "Error copied",
                      )
                    }
                  >
                    Copy error
                  </Button>
                  <Button size="sm" onClick={() => setDoctorOpen(true)}>
                    Fix this download
                  </Button>
                </div>
              </Section>
            )}
          </div>
          <div className="space-y-4">
            <Section title="Filename">
              <RenameRow
                key={liveEntry.outputPath}
                entry={liveEntry}
                canEdit={!!liveEntry.outputPath && fileExists === true}
              />
            </Section>
            {liveEntry.status === "completed" && (
              <Section title="Make a clip">
                <p className="text-xs text-muted-foreground">
                  Export a chosen part as a new local video or audio file.
                </p>
                <Tooltip
                  content={
                    canClip
                      ? "Create a clip from this file"
                      : "The original file and its duration are needed to make a clip."
                  }
                >
                  <span className="inline-block">
                    <Button
                      size="sm"
                      disabled={!canClip}
                      onClick={() => {
                        clipOpenings.current += 1;
                        setClipOpen(true);
                      }}
                    >
                      <Scissors className="h-4 w-4" aria-hidden /> Make a clip
                    </Button>
                  </span>
                </Tooltip>
                {!canClip && (
                  <p className="text-xs text-muted-foreground">
                    The original file must still be on disk and have a known duration.
                  </p>
                )}
              </Section>
            )}
            <WhyDownloaded entry={liveEntry} />
            <NotesAndTags entry={liveEntry} />
          </div>
        </div>
      )}
      {doctorOpen && liveEntry && (
        <DownloadDoctorDialog
          open
          onOpenChange={setDoctorOpen}
          mediaTitle={liveEntry.title}
          link={liveEntry.url}
          failureText={liveEntry.failReason ?? ""}
          checkLink={(link) => checkLinkMessage(link, services.probeMediaMetadata)}
        />
      )}
      {clipOpen && liveEntry?.outputPath && (
        <ClipMakerDialog
          key={clipOpenings.current}
          open
          onOpenChange={setClipOpen}
          entry={liveEntry}
          inputPath={liveEntry.outputPath}
          durationSeconds={mediaLength}
        />
      )}
    </Dialog>
  );
}

providePropertiesDialog(PropertiesDialog);
