import { useEffect, useRef } from "react";
import { Loader2 } from "lucide-react";

// Every stepped spinner turns by the same shared timer, which runs only while one is shown. A bar
// that moves repaints the window anyway: the spinners then take their step in that same frame,
// and their timer rests for as long as bars keep moving, so the spinner of a running download
// costs no frame of its own.
const SPINNER_STEP_MS = 125;
// Longer than the half second between two progress ticks of a running download.
const SPINNER_REST_MS = 600;
const spinners = new Set<SVGSVGElement>();
let spinnerStep = 0;
let spinnerTimer: ReturnType<typeof setTimeout> | undefined;

function turnSpinners(): void {
  spinnerStep = (spinnerStep + 1) % 8;
  for (const spinner of spinners) spinner.style.transform = `rotate(${spinnerStep * 45}deg)`;
}

function scheduleSpinners(delayMs: number): void {
  clearTimeout(spinnerTimer);
  spinnerTimer = setTimeout(() => {
    turnSpinners();
    scheduleSpinners(SPINNER_STEP_MS);
  }, delayMs);
}

/** Turns the spinners in the frame that is being drawn anyway, and lets their timer rest. */
export function turnSpinnersAlong(): void {
  if (spinners.size === 0) return;
  turnSpinners();
  scheduleSpinners(SPINNER_REST_MS);
}

/**
 * A spinner that turns in eight steps a second, or with the bars while they move. It may turn
 * for a whole download, and a CSS animation repaints the window every frame, which costs far
 * more than eight steps.
 */
export function StepSpinner({ className, label }: { className?: string; label: string }) {
  const ref = useRef<SVGSVGElement>(null);
  useEffect(() => {
    const spinner = ref.current;
    if (!spinner) return;
    spinners.add(spinner);
    if (spinnerTimer === undefined) scheduleSpinners(SPINNER_STEP_MS);
    return () => {
      spinners.delete(spinner);
      if (spinners.size === 0) {
        clearTimeout(spinnerTimer);
        spinnerTimer = undefined;
      }
    };
  }, []);
  return <Loader2 ref={ref} className={className} aria-label={label} />;
}
