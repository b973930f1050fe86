// The frame around the screens: the screen transition, the placeholder shown while a screen's
// module loads, and the one container of in-app toasts.

import { useEffect, useLayoutEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { motion, useIsPresent } from "motion/react";
import { Toaster } from "sonner";
import {
  AlertTriangle,
  CheckCircle2,
  Download,
  FileVideo,
  Info,
  Loader2,
  Music,
  Wrench,
  XCircle,
} from "lucide-react";
import { useSettingsStore } from "../core/settings";

// Set when a leaving frame took the focus away with it, until the frame that came in takes it.
let focusDropped = false;

/**
 * A screen or panel that is leaving stays on screen for its exit animation, beside or over the one
 * that replaced it: it takes no pointer or keyboard input meanwhile, and the focus leaves it, so a
 * click or a key meant for the new one never reaches it. One that comes back before it is gone
 * takes input again. The frame that came in takes the focus the leaving one held (a screen opened
 * from a button of the one before, the quick panel's Open Advanced), so the next Tab goes on
 * inside it instead of starting again at the sidebar.
 */
function useLeavingFrame() {
  const present = useIsPresent();
  const frame = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (!present && focused instanceof HTMLElement && frame.current?.contains(focused)) {
      focused.blur();
      focusDropped = true;
    }
  }, [present]);
  useEffect(() => {
    // After the commit that let the other frame go, and after this one's own content has taken
    // the focus where it does (the quick panel's field).
    const turn = requestAnimationFrame(() => {
      const lost = !document.activeElement || document.activeElement === document.body;
      if (focusDropped && lost) frame.current?.focus({ preventScroll: true });
      focusDropped = false;
    });
    return () => cancelAnimationFrame(turn);
  }, []);
  return { ref: frame, inert: !present, tabIndex: -1 };
}

export function PageTransition({ children }: { children: ReactNode }) {
  return (
    <motion.div
      {...useLeavingFrame()}
      className="h-full w-full outline-none"
      initial={{ opacity: 0, y: 20, scale: 0.98, filter: "blur(4px)" }}
      // A blur of 0 px looks like none, but WebKit still paints the whole screen through an
      // offscreen buffer for it, in software, on every frame the screen changes (each scroll
      // frame of a long list): a settled screen carries no filter at all.
      animate={{
        opacity: 1,
        y: 0,
        scale: 1,
        filter: "blur(0px)",
        transitionEnd: { filter: "none" },
      }}
      exit={{ opacity: 0, y: -20, scale: 0.98, filter: "blur(4px)" }}
      transition={{ type: "tween", ease: "anticipate", duration: 0.4 }}
    >
      {children}
    </motion.div>
  );
}

/** The quick download panel's frame, entering and leaving in 0.18 s. */
export function QuickPanelTransition({ children }: { children: ReactNode }) {
  return (
    <motion.div
      {...useLeavingFrame()}
      className="h-full outline-none"
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -8 }}
      transition={{ duration: 0.18 }}
    >
      {children}
    </motion.div>
  );
}

const orbitIcons = [Download, FileVideo, Music];

export function ScreenLoader() {
  return (
    <div
      className="flex h-full w-full items-center justify-center"
      role="status"
      aria-label="Loading"
    >
      <div className="relative h-24 w-24">
        {Array.from({ length: 6 }, (_, i) => {
          const angle = (i * 60 * Math.PI) / 180;
          return (
            <motion.span
              key={`dot-${i}`}
              className="absolute left-1/2 top-1/2 h-1.5 w-1.5 rounded-full bg-primary"
              animate={{
                x: [0, Math.cos(angle) * 40],
                y: [0, Math.sin(angle) * 40],
                opacity: [1, 0],
              }}
              transition={{ duration: 2, repeat: Infinity, delay: i * 0.2 }}
            />
          );
        })}
        <motion.div
          className="absolute inset-2 rounded-full border-2 border-primary/40 border-t-primary"
          animate={{ rotate: 360 }}
          transition={{ duration: 1.5, repeat: Infinity, ease: "linear" }}
        />
        <motion.div
          className="absolute inset-5 rounded-full border-2 border-primary/30 border-b-primary"
          animate={{ rotate: -360 }}
          transition={{ duration: 2, repeat: Infinity, ease: "linear" }}
        />
        <motion.div
          className="absolute inset-0"
          animate={{ rotate: 360 }}
          transition={{ duration: 3, repeat: Infinity, ease: "linear" }}
        >
          {orbitIcons.map((Icon, i) => (
            <motion.span
              key={`orbit-${i}`}
              className="absolute text-primary"
              style={{
                left: `${50 + 46 * Math.cos((i * 2 * Math.PI) / 3)}%`,
                top: `${50 + 46 * Math.sin((i * 2 * Math.PI) / 3)}%`,
              }}
              animate={{ opacity: [0.2, 1, 0.2] }}
              transition={{ duration: 3, repeat: Infinity, delay: i }}
            >
              <Icon className="h-3 w-3 -translate-x-1/2 -translate-y-1/2" />
            </motion.span>
          ))}
        </motion.div>
        <motion.div
          className="absolute inset-0 flex items-center justify-center text-primary"
          animate={{ scale: [1, 1.15, 1] }}
          transition={{ duration: 1.5, repeat: Infinity }}
        >
          <Wrench className="h-5 w-5" />
        </motion.div>
      </div>
    </div>
  );
}

export function ToastHost() {
  const theme = useSettingsStore((state) => state.settings.theme);
  return (
    <Toaster
      theme={theme === "light" || theme === "dark" ? theme : "system"}
      closeButton
      duration={2600}
      gap={8}
      // 12 px above the window's bottom edge, in the band below the screen that index.css
      // keeps while a note shows, beside the job cards' buttons.
      offset={{ bottom: 12, right: "var(--toast-right)" }}
      style={{ "--width": "var(--toast-width)" } as CSSProperties}
      // The icon carries the kind; in the toast's own text colour an error looked like a note.
      icons={{
        success: <CheckCircle2 className="h-4 w-4 text-emerald-600 dark:text-emerald-400" />,
        info: <Info className="h-4 w-4 text-sky-600 dark:text-sky-400" />,
        warning: <AlertTriangle className="h-4 w-4 text-amber-600 dark:text-amber-400" />,
        error: <XCircle className="h-4 w-4 text-destructive" />,
        loading: <Loader2 className="h-4 w-4 animate-spin" />,
      }}
    />
  );
}
