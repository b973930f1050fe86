import { forwardRef, type InputHTMLAttributes } from "react";
import { cx, focusRing, fieldClass } from "./classes";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(
  function Input({ className, ...rest }, ref) {
    return <input ref={ref} className={cx(fieldClass, "h-9", focusRing, className)} {...rest} />;
  },
);
