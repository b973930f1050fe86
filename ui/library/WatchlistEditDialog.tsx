// Editing one follow: its name, link and choices. A new link makes the next check a first check.

import { useState } from "react";
import { toast } from "sonner";
import { Button, Dialog, Input } from "../core/ui";
import { editPatch, isFollowableUrl, NOT_A_YOUTUBE_LINK, type FollowChoices } from "./follows";
import { FollowChoiceFields } from "./FollowChoiceFields";
import { useLibraryStore, type Watchlist } from "./libraryStore";

type Draft = { label: string; url: string } & FollowChoices;

function draftOf(follow: Watchlist): Draft {
  return {
    label: String(follow.label ?? ""),
    url: String(follow.url ?? ""),
    intervalHours: follow.intervalHours,
    maxItemsPerCheck: follow.maxItemsPerCheck,
    firstRunMode: follow.firstRunMode === "backlog" ? "backlog" : "future-only",
    deliveryMode: follow.deliveryMode ?? "queue",
    collectionId: follow.collectionId,
    presetId: follow.presetId,
  };
}

export function WatchlistEditDialog({
  follow,
  onClose,
}: {
  follow: Watchlist;
  onClose: () => void;
}) {
  const [draft, setDraft] = useState<Draft>(() => draftOf(follow));
  const change = (patch: Partial<Draft>) => setDraft((current) => ({ ...current, ...patch }));
  const save = () => {
    if (!isFollowableUrl(draft.url)) {
      toast.error(NOT_A_YOUTUBE_LINK);
      return;
    }
    const { patch, sourceChanged } = editPatch(follow, draft);
    useLibraryStore.getState().updateWatchlist(follow.id, patch);
    onClose();
    toast.success("Follow updated", {
      description: sourceChanged
        ? "The new source will use the selected first-check behavior."
        : "Your changes will apply to the next check.",
    });
  };
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title="Edit YouTube follow"
      description="Six hours is recommended for most sources. If you change the URL, the selected first-check behavior is applied again."
      className="max-w-2xl"
      onConfirm={save}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" onClick={save}>
            Save changes
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <label className="block space-y-1 text-sm">
          <span className="font-medium">Name</span>
          <Input value={draft.label} onChange={(event) => change({ label: event.target.value })} />
        </label>
        <label className="block space-y-1 text-sm">
          <span className="font-medium">YouTube channel or playlist link</span>
          <Input value={draft.url} onChange={(event) => change({ url: event.target.value })} />
        </label>
        <FollowChoiceFields choices={draft} onChange={change} />
      </div>
    </Dialog>
  );
}
