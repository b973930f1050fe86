// Dragging a link from a browser onto any part of the window: a full-window invitation while the
// drag is over the window, and the dropped link handed to the Downloads screen's URL box.

import { useEffect, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Link2 } from "lucide-react";
import { useNavigationStore } from "../core/navigation";
import { useJobsStore } from "../engine/jobs";

const WEB_LINK_START = /^https?:\/\//;

/** The link a dropped text item stands for, or nothing. */
export function droppedLinkText(type: string, text: string): string | undefined {
  if (type === "text/plain") return WEB_LINK_START.test(text) ? text : undefined;
  // A URI list may carry several links and "#" comment lines; the first link is the one dropped.
  const first = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== "" && !line.startsWith("#"));
  return first;
}

function readItem(item: DataTransferItem): Promise<string> {
  return new Promise((resolve) => item.getAsString(resolve));
}

export function LinkDropOverlay() {
  const [shown, setShown] = useState(false);

  useEffect(() => {
    // Enter and leave fire for every child element crossed; only the balance tells whether the
    // drag is still over the window.
    let depth = 0;
    const stop = (event: DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    const onEnter = (event: DragEvent) => {
      stop(event);
      depth += 1;
      if ((event.dataTransfer?.items.length ?? 0) > 0) setShown(true);
    };
    const onLeave = (event: DragEvent) => {
      stop(event);
      depth -= 1;
      if (depth <= 0) {
        depth = 0;
        setShown(false);
      }
    };
    const onDrop = (event: DragEvent) => {
      stop(event);
      depth = 0;
      setShown(false);
      const item = Array.from(event.dataTransfer?.items ?? []).find(
        (candidate) =>
          candidate.kind === "string" &&
          (candidate.type === "text/plain" || candidate.type === "text/uri-list"),
      );
      if (!item) return;
      const type = item.type;
      void readItem(item).then((text) => {
        const link = droppedLinkText(type, text);
        if (!link) return;
        useJobsStore.getState().setPendingUrl(link);
        useNavigationStore.getState().setScreen("downloads");
      });
    };
    window.addEventListener("dragenter", onEnter);
    window.addEventListener("dragleave", onLeave);
    window.addEventListener("dragover", stop);
    window.addEventListener("drop", onDrop);
    return () => {
      window.removeEventListener("dragenter", onEnter);
      window.removeEventListener("dragleave", onLeave);
      window.removeEventListener("dragover", stop);
      window.removeEventListener("drop", onDrop);
    };
  }, []);

  return (
    <AnimatePresence>
      {shown && (
        <motion.div
          data-testid="link-drop-overlay"
          className="pointer-events-none fixed inset-2 z-50 flex items-center justify-center rounded-xl border-2 border-dashed border-primary bg-background/95 backdrop-blur-sm"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.15 }}
        >
          <div className="flex flex-col items-center gap-2 text-center">
            <Link2 className="h-10 w-10 text-primary" aria-hidden />
            <p className="text-lg font-semibold">Drop Link Here</p>
            <p className="text-sm text-muted-foreground">Release to add to downloads</p>
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
