// How a new job card enters the list: played straight on its element, so a long list mounts no
// animation component per card.

import { useLayoutEffect, useState, type CSSProperties, type RefObject } from "react";
import { animate, type TargetAndTransition, type Variants } from "motion/react";

type Frame = { opacity?: number; y?: number; scale?: number };

/**
 * Plays the "hidden" to "visible" entry of `variants` on a new card's element. A motion component
 * per card would cost more to mount than the card itself while a long list scrolls, and all it
 * would add is the lift under the pointer, which the card's classes give. Returns the style of the first
 * frame, so the card is never drawn in place before it enters.
 */
export function useEntryAnimation(
  card: RefObject<HTMLElement | null>,
  variants: Variants | undefined,
  play: boolean,
): CSSProperties | undefined {
  const [entry] = useState(() => {
    const from = variants?.hidden as Frame | undefined;
    const to = variants?.visible as (Frame & TargetAndTransition) | undefined;
    if (!play || !from || !to) return undefined;
    const { transition, ...target } = to;
    const keyframes: Record<string, [number, number]> = {};
    for (const key of ["opacity", "y", "scale"] as const)
      if (target[key] !== undefined && from[key] !== undefined)
        keyframes[key] = [from[key], target[key] as number];
    const style: CSSProperties = {
      opacity: from.opacity,
      transform: `translateY(${from.y ?? 0}px) scale(${from.scale ?? 1})`,
    };
    return { keyframes, transition, style };
  });
  useLayoutEffect(() => {
    if (!entry || !card.current) return;
    const playing = animate(card.current, entry.keyframes, entry.transition);
    return () => playing.stop();
  }, [card, entry]);
  return entry?.style;
}
