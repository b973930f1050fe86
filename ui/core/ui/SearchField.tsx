import { Search, X } from "lucide-react";
import { cx } from "./classes";
import { Input } from "./Input";

/**
 * A search box with its magnifier; with `clearLabel` it offers a button that empties it, and with
 * `clearOnEscape` the Escape key does the same.
 */
export function SearchField({
  label,
  placeholder,
  value,
  onChange,
  clearLabel,
  clearOnEscape = false,
  className,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  clearLabel?: string;
  clearOnEscape?: boolean;
  className?: string;
}) {
  const clearable = clearLabel !== undefined;
  return (
    <div className={cx("relative", className)}>
      <Search
        className="pointer-events-none absolute left-2.5 top-2.5 h-4 w-4 text-muted-foreground"
        aria-hidden
      />
      <Input
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={clearOnEscape ? (event) => event.key === "Escape" && onChange("") : undefined}
        className={clearable ? "pl-8 pr-8" : "pl-8"}
      />
      {clearable && value && (
        <button
          type="button"
          aria-label={clearLabel}
          onClick={() => onChange("")}
          className="absolute right-2 top-2 rounded p-0.5 text-muted-foreground hover:bg-muted"
        >
          <X className="h-4 w-4" aria-hidden />
        </button>
      )}
    </div>
  );
}
