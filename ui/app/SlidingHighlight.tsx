// The highlight of the sidebar's current item, which slides from item to item with a spring.

import { motion } from "motion/react";

export default function SlidingHighlight({ className }: { className: string }) {
  return (
    <motion.span
      layoutId="sidebar-highlight"
      className={className}
      transition={{ type: "spring", stiffness: 300, damping: 30 }}
    />
  );
}
