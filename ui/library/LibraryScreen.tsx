// The Library screen: follows of YouTube channels and playlists (create, edit, pause, check now,
// stop) with the follow checker's recent activity, folders with their ZIP export, and a word on
// automatic sorting.

import { useMemo, useState } from "react";
import { toast } from "sonner";
import {
  Archive,
  BellPlus,
  FolderPlus,
  Loader2,
  Pause,
  Pencil,
  Play,
  RefreshCw,
  Trash2,
} from "lucide-react";
import { hideLinkSecrets } from "../core/secrets";
import { Badge, Button, Card, Input, SearchField, Tabs, Tooltip } from "../core/ui";
import { checkWatchlist } from "./followChecker";
import {
  DEFAULT_CHOICES,
  hoursText,
  isFollowableUrl,
  matchingFollows,
  newFollow,
  NOT_A_YOUTUBE_LINK,
  scheduleLine,
  type FollowChoices,
} from "./follows";
import { exportFolderZip } from "./historyActions";
import { useHistoryStore } from "./historyStore";
import { plural } from "./historyView";
import { useLibraryStore, type Collection, type Watchlist } from "./libraryStore";
import { FollowChoiceFields } from "./FollowChoiceFields";
import { WatchlistEditDialog } from "./WatchlistEditDialog";

function FollowForm() {
  const [name, setName] = useState("");
  const [link, setLink] = useState("");
  const [choices, setChoices] = useState<FollowChoices>(DEFAULT_CHOICES);
  const follow = () => {
    if (!isFollowableUrl(link)) {
      toast.error(NOT_A_YOUTUBE_LINK);
      return;
    }
    useLibraryStore.getState().addWatchlist(newFollow(name, link, choices));
    setName("");
    setLink("");
    toast.success("YouTube follow saved", {
      description: `Checked every ${hoursText(choices.intervalHours)}.`,
    });
  };
  return (
    <Card
      title="Follow a YouTube channel or playlist"
      description="Quorvex checks while the app is open or sitting in the tray. Six hours is recommended for most follows; use one to three hours only for a few priority sources."
    >
      <form
        className="space-y-3"
        onSubmit={(event) => {
          event.preventDefault();
          follow();
        }}
      >
        <div className="flex flex-wrap gap-2">
          <Input
            aria-label="Name (optional)"
            placeholder="Name (optional)"
            value={name}
            onChange={(event) => setName(event.target.value)}
            className="sm:w-40"
          />
          <Input
            aria-label="YouTube channel or playlist link"
            placeholder="YouTube channel or playlist link"
            value={link}
            onChange={(event) => setLink(event.target.value)}
            className="min-w-60 flex-1"
          />
          <Button type="submit" variant="primary">
            <BellPlus className="h-4 w-4" aria-hidden />
            Follow
          </Button>
        </div>
        <FollowChoiceFields
          choices={choices}
          onChange={(patch) => setChoices((current) => ({ ...current, ...patch }))}
        />
      </form>
    </Card>
  );
}

function FollowRow({ follow, onEdit }: { follow: Watchlist; onEdit: () => void }) {
  const [checking, setChecking] = useState(false);
  // A link from a library file written by hand or by an earlier version may sign in.
  const link = hideLinkSecrets(String(follow.url ?? ""));
  const library = useLibraryStore.getState;
  const toggle = () => {
    const enabled = !follow.enabled;
    library().updateWatchlist(follow.id, { enabled });
    library().addActivity({
      watchlistId: follow.id,
      kind: enabled ? "resumed" : "paused",
      detail: enabled ? "YouTube follow resumed" : "YouTube follow paused",
    });
  };
  const checkNow = async () => {
    setChecking(true);
    try {
      const queued = await checkWatchlist(follow, true);
      // A failed check answers 0 as well; its "Last problem" line says all there is to say.
      const failed = library().watchlists.find((w) => w.id === follow.id)?.lastError;
      if (failed) return;
      toast.success("YouTube checked", {
        description:
          queued > 0 ? `${plural(queued, "new upload")} added.` : "Nothing new was added.",
      });
    } finally {
      setChecking(false);
    }
  };
  return (
    <li
      className="space-y-2 rounded-lg border border-border bg-card p-3"
      data-follow-id={follow.id}
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="min-w-0 truncate font-medium">{String(follow.label ?? "")}</span>
        <Badge>{follow.kind === "youtube-playlist" ? "Playlist" : "Channel"}</Badge>
        <Badge tone={follow.enabled ? "success" : "warning"}>
          {follow.enabled ? "Following" : "Paused"}
        </Badge>
        <div className="ml-auto flex flex-wrap gap-1">
          <Button size="sm" onClick={onEdit}>
            <Pencil className="h-3.5 w-3.5" aria-hidden />
            Edit
          </Button>
          <Button size="sm" onClick={toggle}>
            {follow.enabled ? (
              <Pause className="h-3.5 w-3.5" aria-hidden />
            ) : (
              <Play className="h-3.5 w-3.5" aria-hidden />
            )}
            {follow.enabled ? "Pause" : "Resume"}
          </Button>
          <Button size="sm" disabled={checking} onClick={() => void checkNow()}>
            {checking ? (
              <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
            ) : (
              <RefreshCw className="h-3.5 w-3.5" aria-hidden />
            )}
            Check now
          </Button>
          <Button
            size="icon"
            variant="ghost"
            aria-label="Stop following"
            title="Stop following"
            onClick={() => library().removeWatchlist(follow.id)}
          >
            <Trash2 className="h-4 w-4" />
          </Button>
        </div>
      </div>
      <Tooltip content={link}>
        <div className="truncate text-xs text-muted-foreground">{link}</div>
      </Tooltip>
      <div className="text-xs text-muted-foreground">{scheduleLine(follow)}</div>
      {follow.lastError && (
        <div className="text-xs text-destructive">Last problem: {follow.lastError}</div>
      )}
    </li>
  );
}

function FollowTab({ search }: { search: string }) {
  const follows = useLibraryStore((state) => state.watchlists);
  const activity = useLibraryStore((state) => state.activity);
  const [editing, setEditing] = useState<Watchlist | null>(null);
  const shown = useMemo(() => matchingFollows(follows, search), [follows, search]);
  return (
    <div className="space-y-4 pt-4">
      <FollowForm />
      {shown.length === 0 ? (
        <p className="rounded-lg border border-dashed border-border p-6 text-center text-sm text-muted-foreground">
          {search.trim()
            ? "No followed YouTube channel or playlist matches that search."
            : "You are not following any YouTube channels or playlists yet."}
        </p>
      ) : (
        <ul className="space-y-2" aria-label="Followed channels and playlists">
          {shown.map((follow) => (
            <FollowRow key={follow.id} follow={follow} onEdit={() => setEditing({ ...follow })} />
          ))}
        </ul>
      )}
      <Card title="Recent activity">
        {activity.length === 0 ? (
          <p className="text-sm text-muted-foreground">Checks and new uploads will appear here.</p>
        ) : (
          <ul className="space-y-1 text-sm">
            {activity.slice(0, 6).map((line) => (
              <li key={line.id} className="flex justify-between gap-3">
                <span className="min-w-0 truncate">{line.detail}</span>
                <span className="shrink-0 text-xs text-muted-foreground">
                  {new Date(line.createdAt).toLocaleString()}
                </span>
              </li>
            ))}
          </ul>
        )}
      </Card>
      {editing && <WatchlistEditDialog follow={editing} onClose={() => setEditing(null)} />}
    </div>
  );
}

function FolderRow({ collection, count }: { collection: Collection; count: number }) {
  const [exporting, setExporting] = useState(false);
  const exportZip = async () => {
    setExporting(true);
    try {
      await exportFolderZip(collection);
    } finally {
      setExporting(false);
    }
  };
  return (
    <li className="flex items-center gap-3 rounded-lg border border-border bg-card p-3">
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium">{String(collection.name ?? "")}</div>
        <div className="text-xs text-muted-foreground">{plural(count, "completed download")}</div>
      </div>
      <Button size="sm" disabled={exporting} onClick={() => void exportZip()}>
        {exporting ? (
          <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
        ) : (
          <Archive className="h-3.5 w-3.5" aria-hidden />
        )}
        Export ZIP
      </Button>
      <Button
        size="icon"
        variant="ghost"
        aria-label="Delete folder"
        title="Delete folder"
        onClick={() => useLibraryStore.getState().removeCollection(collection.id)}
      >
        <Trash2 className="h-4 w-4" />
      </Button>
    </li>
  );
}

function FoldersTab() {
  const collections = useLibraryStore((state) => state.collections);
  const entries = useHistoryStore((state) => state.entries);
  const [name, setName] = useState("");
  const counts = useMemo(() => {
    const map = new Map<string, number>();
    for (const entry of entries)
      if (entry.status === "completed" && typeof entry.collectionId === "string")
        map.set(entry.collectionId, (map.get(entry.collectionId) ?? 0) + 1);
    return map;
  }, [entries]);
  const create = () => {
    const trimmed = name.trim();
    if (!trimmed) {
      toast.error("Give the folder a name.");
      return;
    }
    useLibraryStore.getState().addCollection({ name: trimmed, tags: [] });
    setName("");
  };
  return (
    <div className="space-y-4 pt-4">
      <Card
        title="Create a folder"
        description="Folders group downloads in Quorvex. They do not move your original files."
      >
        <form
          className="flex gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            create();
          }}
        >
          <Input
            aria-label="Folder name"
            placeholder="For example, Friday lectures"
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
          <Button type="submit" variant="primary">
            <FolderPlus className="h-4 w-4" aria-hidden />
            Create
          </Button>
        </form>
      </Card>
      {collections.length === 0 ? (
        <p className="rounded-lg border border-dashed border-border p-6 text-center text-sm text-muted-foreground">
          Create a folder when you want related downloads grouped together.
        </p>
      ) : (
        <ul className="space-y-2" aria-label="Folders">
          {collections.map((collection) => (
            <FolderRow
              key={collection.id}
              collection={collection}
              count={counts.get(collection.id) ?? 0}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

function SortingTab() {
  return (
    <div className="pt-4">
      <Card title="Automatic sorting">
        <div className="space-y-2 text-sm text-muted-foreground">
          <p>
            This is for people who want Quorvex to put certain downloads in a folder or use a preset
            automatically. It is optional and still being simplified; regular downloads do not need
            it.
          </p>
          <p>
            For now, use a folder when adding a YouTube follow. More automatic sorting will return
            once it can work without asking you for technical IDs.
          </p>
        </div>
      </Card>
    </div>
  );
}

export default function LibraryScreen() {
  const [tab, setTab] = useState("follow");
  const [search, setSearch] = useState("");
  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex w-full max-w-5xl flex-col gap-4 p-4 sm:p-6">
        <header className="flex flex-wrap items-end justify-between gap-3">
          <div className="min-w-0">
            <Badge tone="info">My library</Badge>
            <h1 className="mt-1 text-xl font-semibold">Your saved downloads, in one place</h1>
            <p className="text-sm text-muted-foreground">
              Download normally from Downloads. This page is optional: use it to follow YouTube
              channels or keep related files together.
            </p>
          </div>
          <SearchField
            label="Search followed channels"
            placeholder="Search followed channels"
            value={search}
            onChange={setSearch}
            className="w-full sm:w-64"
          />
        </header>
        <Tabs
          label="Library sections"
          value={tab}
          onValueChange={setTab}
          tabs={[
            { value: "follow", label: "Follow YouTube", content: <FollowTab search={search} /> },
            { value: "folders", label: "Folders", content: <FoldersTab /> },
            { value: "sorting", label: "Automatic sorting", content: <SortingTab /> },
          ]}
        />
      </div>
    </div>
  );
}
