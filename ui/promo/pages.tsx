/**
 * What the 0.5.0 release brings, one page an area. Marketing material: the pictures are drawn
 * from fixed sample texts, never from the user's queue, history or tools.
 */
import {
  Archive,
  BadgeCheck,
  Bell,
  ClipboardPaste,
  FolderArchive,
  ListChecks,
  ListOrdered,
  PanelTop,
  RefreshCw,
  Rss,
  Scissors,
  Share2,
  ShieldCheck,
  Signpost,
  SlidersHorizontal,
  Wrench,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";

export interface PromoFeature {
  icon: LucideIcon;
  title: string;
  text: string;
}

export interface PromoPage {
  area: string;
  title: string;
  lede: string;
  features: PromoFeature[];
  picture: () => ReactNode;
}

function SampleBar({ percent }: { percent: number }) {
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
      <div className="h-full rounded-full bg-primary" style={{ width: `${percent}%` }} />
    </div>
  );
}

function SampleRow({ title, detail, aside }: { title: string; detail: string; aside: ReactNode }) {
  return (
    <div className="flex items-center gap-3 rounded-md border border-border bg-background px-3 py-2">
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium">{title}</p>
        <p className="truncate text-xs text-muted-foreground">{detail}</p>
      </div>
      <div className="shrink-0 text-xs">{aside}</div>
    </div>
  );
}

function QueuePicture() {
  return (
    <div className="flex flex-col gap-2">
      {[
        {
          title: "Mountain trail at sunrise",
          percent: 72,
          detail: "Downloading · 4.2 MB/s · 0:12",
        },
        { title: "Cooking basics, part 3", percent: 100, detail: "Done · MP4 · 1080p" },
        { title: "Live session (audio)", percent: 0, detail: "Queued" },
      ].map((job) => (
        <div key={job.title} className="rounded-md border border-border bg-background px-3 py-2">
          <p className="truncate text-sm font-medium">{job.title}</p>
          <p className="mb-1.5 text-xs text-muted-foreground">{job.detail}</p>
          <SampleBar percent={job.percent} />
        </div>
      ))}
    </div>
  );
}

function PresetsPicture() {
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap gap-2">
        {["Best quality", "1080p MP4", "Audio (MP3)", "With subtitles"].map((name, index) => (
          <span
            key={name}
            className={
              index === 1
                ? "rounded-full bg-primary px-3 py-1 text-xs font-medium text-primary-foreground"
                : "rounded-full border border-border bg-background px-3 py-1 text-xs"
            }
          >
            {name}
          </span>
        ))}
      </div>
      <div className="rounded-md border border-border bg-background px-3 py-3">
        <p className="mb-2 text-xs text-muted-foreground">Clip 0:05 – 0:12</p>
        <div className="relative h-2 rounded-full bg-muted">
          <div className="absolute inset-y-0 left-1/4 w-1/3 rounded-full bg-primary" />
        </div>
      </div>
    </div>
  );
}

function HistoryPicture() {
  return (
    <div className="flex flex-col gap-2">
      <SampleRow title="Weekly news round-up" detail="Yesterday · 312 MB" aside="Done" />
      <SampleRow title="Guitar lesson 12" detail="Followed channel · new upload" aside="Queued" />
      <SampleRow title="Holiday clips" detail="Folder · 14 files" aside="ZIP" />
    </div>
  );
}

function ToolsPicture() {
  return (
    <div className="flex flex-col gap-2">
      {["yt-dlp", "FFmpeg", "aria2", "Deno"].map((tool) => (
        <div
          key={tool}
          className="flex items-center justify-between rounded-md border border-border bg-background px-3 py-2 text-sm"
        >
          <span className="font-medium">{tool}</span>
          <span className="text-xs font-medium text-emerald-700 dark:text-emerald-300">Ready</span>
        </div>
      ))}
      <p className="text-xs text-muted-foreground">
        Each file checked against its published checksum
      </p>
    </div>
  );
}

export const promoPages: PromoPage[] = [
  {
    area: "Downloads and the queue",
    title: "Paste a link, get the file",
    lede: "Paste, drop or send links: each one becomes a job in a queue that runs on your own machine, with yt-dlp and FFmpeg doing the work.",
    features: [
      {
        icon: ClipboardPaste,
        title: "Links come to you",
        text: "Copy a link anywhere and Quorvex offers it. Every link is checked and previewed before it is queued.",
      },
      {
        icon: ListChecks,
        title: "Playlists, your pick",
        text: "Open a playlist and tick just the entries you want; each becomes a job of its own.",
      },
      {
        icon: ListOrdered,
        title: "A queue you steer",
        text: "Pause, resume and retry. A paused download picks up where it left off.",
      },
      {
        icon: PanelTop,
        title: "The quick panel",
        text: "A compact panel from the tray downloads a link without opening the whole window.",
      },
    ],
    picture: QueuePicture,
  },
  {
    area: "Presets and clips",
    title: "Every download the way you want it",
    lede: "Save your options once as a preset, cut just the part of a video you need, and leave the sponsor segments out.",
    features: [
      {
        icon: SlidersHorizontal,
        title: "Presets",
        text: "Quality, format, subtitles and metadata in one choice, for any link.",
      },
      {
        icon: Share2,
        title: "Shared safely",
        text: "Import a friend's presets: options that could run programs or write elsewhere stay out unless you let them in.",
      },
      {
        icon: Scissors,
        title: "Clips",
        text: "Pick a start and an end, and only that range is downloaded.",
      },
      {
        icon: ShieldCheck,
        title: "SponsorBlock",
        text: "Mark sponsor segments as chapters, or cut them out of the file.",
      },
    ],
    picture: PresetsPicture,
  },
  {
    area: "History, library and follows",
    title: "Everything you fetched, in order",
    lede: "Every finished or failed download is archived, follows bring new uploads in by themselves, and folders keep the rest together.",
    features: [
      {
        icon: Archive,
        title: "History",
        text: "Search, filter and download again; export as JSON, CSV or a list of links.",
      },
      {
        icon: Rss,
        title: "Follows",
        text: "Follow channels and playlists, and new uploads are queued on a timer.",
      },
      {
        icon: FolderArchive,
        title: "Folders",
        text: "Group downloads into folders and export a folder as one ZIP.",
      },
      {
        icon: Signpost,
        title: "Source rules",
        text: "Choose the preset, folder and file name for each source.",
      },
    ],
    picture: HistoryPicture,
  },
  {
    area: "Tools, updates and the tray",
    title: "Up to date, out of the way",
    lede: "Quorvex keeps its tools current and checks every file it installs, then waits quietly in the tray until you need it.",
    features: [
      {
        icon: Wrench,
        title: "Managed tools",
        text: "Uses yt-dlp, FFmpeg, aria2 and Deno from your system, or installs its own copies with backups and rollback.",
      },
      {
        icon: BadgeCheck,
        title: "Verified updates",
        text: "Tool and application updates are checked against their published SHA-256 checksums before they are put in place.",
      },
      {
        icon: RefreshCw,
        title: "A live tray menu",
        text: "Pause or resume the queue, download the clipboard or open the quick panel from the tray.",
      },
      {
        icon: Bell,
        title: "Notifications that lead back",
        text: "A finished download's notification opens the right screen.",
      },
    ],
    picture: ToolsPicture,
  },
];
