// "Make a clip": pick a part of a finished download (by chapter or with two sliders), a name and
// Video or Audio, and cut it into a new file beside the original.

import { useState } from "react";
import { Film, Loader2, Music, Scissors } from "lucide-react";
import { toast } from "sonner";
import { convertFileSrc } from "../core/shell";
import { Button, Dialog, Input, Slider, cx } from "../core/ui";
import type { HistoryEntry } from "../library/historyStore";
import { entryTitleText } from "../library/historyView";
import {
  CLIP_RANGE_MESSAGE,
  chapterRange,
  clipFailureText,
  createClip,
  isValidRange,
  rangeTime,
  usableChapters,
} from "./clips";

export interface ClipMakerDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  entry: HistoryEntry;
  inputPath: string;
  /** The media length in seconds that the properties dialog's gate used. */
  durationSeconds: number;
}

function sheetSource(sheet: string): string {
  return /^[a-z][a-z0-9+.-]*:/i.test(sheet) ? sheet : convertFileSrc(sheet);
}

export function ClipMakerDialog({
  open,
  onOpenChange,
  entry,
  inputPath,
  durationSeconds: duration,
}: ClipMakerDialogProps) {
  const [start, setStart] = useState(0);
  const [end, setEnd] = useState(Math.min(duration, 60));
  // An entry the page never named is titled by its link, which may sign in.
  const title = entryTitleText(entry);
  const [name, setName] = useState(`${title} - clip`);
  const [audioOnly, setAudioOnly] = useState(false);
  const [working, setWorking] = useState(false);
  const chapters = usableChapters(entry.chapters);
  const valid = isValidRange(start, end, duration);
  const canCreate = valid && !working && name.trim() !== "";

  const onStart = (value: number) => {
    setStart(value);
    if (value >= end) setEnd(Math.min(duration, value + 1));
  };
  const onEnd = (value: number) => {
    setEnd(value);
    if (value <= start) setStart(Math.max(0, value - 1));
  };

  const create = async () => {
    setWorking(true);
    try {
      const clip = await createClip({
        entry,
        inputPath,
        startSeconds: start,
        endSeconds: end,
        name,
        audioOnly,
      });
      toast.success("Clip created", { description: clip.outputPath });
      onOpenChange(false);
    } catch (error) {
      toast.error("Could not create clip", { description: clipFailureText(error) });
    } finally {
      setWorking(false);
    }
  };

  const left = duration > 0 ? (start / duration) * 100 : 0;
  const right = duration > 0 ? (end / duration) * 100 : 0;
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !working && onOpenChange(next)}
      title={
        <span className="inline-flex items-center gap-2">
          <Scissors className="h-4 w-4" aria-hidden /> Make a clip
        </span>
      }
      description="Create a new file beside the original. The original video is never changed."
      onConfirm={canCreate ? () => void create() : undefined}
      footer={
        <>
          <Button disabled={working} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="primary" disabled={!canCreate} onClick={() => void create()}>
            {working ? (
              <>
                <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> Creating clip…
              </>
            ) : (
              "Create clip"
            )}
          </Button>
        </>
      }
    >
      <div className="space-y-4">
        {chapters.length > 0 && (
          <section>
            <h3 className="mb-1 text-xs font-semibold">Choose a chapter</h3>
            <div className="flex flex-wrap gap-1">
              {chapters.map((chapter, index) => (
                <Button
                  key={`${chapter.startTime}-${index}`}
                  size="sm"
                  onClick={() => {
                    const range = chapterRange(chapters, index, duration);
                    setStart(range.start);
                    setEnd(range.end);
                    setName(`${title} - ${chapter.title}`);
                  }}
                >
                  {chapter.title}
                </Button>
              ))}
            </div>
          </section>
        )}
        <section className="rounded-md border border-border p-3">
          <p className="text-xs text-muted-foreground">
            Drag the handles to choose the part you want.
          </p>
          <p className="text-sm font-medium tabular-nums" data-testid="clip-range">
            {rangeTime(start)} – {rangeTime(end)}
          </p>
          <div
            className="relative mt-2 h-10 overflow-hidden rounded bg-muted bg-cover bg-center"
            style={
              entry.thumbnailSheet
                ? { backgroundImage: `url("${sheetSource(entry.thumbnailSheet)}")` }
                : undefined
            }
          >
            <div
              className="absolute inset-y-0 border-x-2 border-primary bg-primary/30"
              style={{ left: `${left}%`, width: `${Math.max(0, right - left)}%` }}
            />
          </div>
          <label className="mt-3 block text-xs">
            Start
            <Slider
              label="Start"
              min={0}
              max={Math.max(1, duration - 1)}
              value={start}
              onValueChange={onStart}
            />
          </label>
          <label className="mt-2 block text-xs">
            End
            <Slider
              label="End"
              min={1}
              max={Math.max(1, duration)}
              value={end}
              onValueChange={onEnd}
            />
          </label>
        </section>
        <label className="block text-xs font-medium">
          Clip name
          <Input className="mt-1" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <div>
          <span className="text-xs font-medium">Export</span>
          <div className="mt-1 flex gap-2">
            {[
              { audio: false, label: "Video", Icon: Film },
              { audio: true, label: "Audio", Icon: Music },
            ].map(({ audio, label, Icon }) => (
              <Button
                key={label}
                aria-pressed={audioOnly === audio}
                className={cx(audioOnly === audio && "border-primary bg-primary/10")}
                onClick={() => setAudioOnly(audio)}
              >
                <Icon className="h-4 w-4" aria-hidden /> {label}
              </Button>
            ))}
          </div>
        </div>
        {!valid && <p className="text-xs text-red-600 dark:text-red-400">{CLIP_RANGE_MESSAGE}</p>}
      </div>
    </Dialog>
  );
}
