import { forwardRef, type TextareaHTMLAttributes } from "react";
import { cx, focusRing, fieldClass } from "./classes";

export const Textarea = forwardRef<
  HTMLTextAreaElement,
  TextareaHTMLAttributes<HTMLTextAreaElement>
>(function Textarea({ className, ...rest }, ref) {
  return <textarea ref={ref} className={cx(fieldClass, "py-2", focusRing, className)} {...rest} />;
});
