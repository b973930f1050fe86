import { useEffect, useRef } from "react";
import { Loader2 } from "lucide-react";

// Every stepped spinner turns by the same shared timer, which runs only while one is shown.
const SPINNER_STEP_MS = 125;
const spinners = new Set<SVGSVGElement>();
let spinnerStep = 0;
let spinnerTimer: ReturnType<typeof setInterval> | undefined;

function turnSpinners(): void {
  spinnerStep = (spinnerStep + 1) % 8;
  for (const spinner of spinners) spinner.style.transform = `rotate(${spinnerStep * 45}deg)`;
}

/**
 * A spinner that turns in eight steps a second. It may turn for a whole download, and a CSS
 * animation repaints the window every frame, which costs far more than eight steps.
 */
export function StepSpinner({ className, label }: { className?: string; label: string }) {
  const ref = useRef<SVGSVGElement>(null);
  useEffect(() => {
    const spinner = ref.current;
    if (!spinner) return;
    spinners.add(spinner);
    spinnerTimer ??= setInterval(turnSpinners, SPINNER_STEP_MS);
    return () => {
      spinners.delete(spinner);
      if (spinners.size === 0 && spinnerTimer !== undefined) {
        clearInterval(spinnerTimer);
        spinnerTimer = undefined;
      }
    };
  }, []);
  return <Loader2 ref={ref} className={className} aria-label={label} />;
}
