import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cx, focusRing } from "./classes";

const buttonVariants = {
  primary: "bg-primary text-primary-foreground hover:opacity-90",
  secondary: "border border-border bg-card hover:bg-muted",
  ghost: "hover:bg-muted",
  // The dark theme's destructive red is light enough to read as text, too light under white.
  destructive: "bg-destructive text-white hover:opacity-90 dark:bg-red-700",
} as const;

const buttonSizes = {
  sm: "h-7 gap-1 px-2 text-xs",
  md: "h-9 gap-2 px-3 text-sm",
  icon: "h-8 w-8 justify-center",
} as const;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: keyof typeof buttonVariants;
  size?: keyof typeof buttonSizes;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cx(
        "inline-flex shrink-0 items-center rounded-md font-medium transition-colors disabled:pointer-events-none disabled:opacity-50",
        focusRing,
        buttonVariants[variant],
        buttonSizes[size],
        className,
      )}
      {...rest}
    />
  );
});
