import { memo, useState, type ReactNode } from "react";
import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown } from "lucide-react";
import { cx, focusRing, fieldClass } from "./classes";

export interface SelectOption {
  value: string;
  label: ReactNode;
  /** A second line under the label, in the open list only. */
  description?: ReactNode;
  /** A hover hint for the entry. */
  title?: string;
  disabled?: boolean;
}

/** Entries shown together under an optional heading; groups are divided by separators. */
export interface SelectGroup {
  label?: string;
  options: readonly SelectOption[];
}

function SelectItem({ option }: { option: SelectOption }) {
  return (
    <SelectPrimitive.Item
      value={option.value}
      disabled={option.disabled}
      title={option.title}
      className="relative flex cursor-default select-none flex-col rounded px-7 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-muted"
    >
      <SelectPrimitive.ItemIndicator className="absolute left-2 top-2">
        <Check className="h-3.5 w-3.5" />
      </SelectPrimitive.ItemIndicator>
      <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
      {option.description && (
        <span className="text-xs text-muted-foreground">{option.description}</span>
      )}
    </SelectPrimitive.Item>
  );
}

function SelectField({
  value,
  onValueChange,
  options,
  groups,
  label,
  placeholder,
  valueText,
  disabled,
  className,
  id,
  defaultOpen,
}: {
  value: string;
  onValueChange: (value: string) => void;
  /** A flat list; or give `groups`. */
  options?: readonly SelectOption[];
  groups?: readonly SelectGroup[];
  label: string;
  placeholder?: string;
  /** What the closed field shows instead of the chosen entry's label. */
  valueText?: ReactNode;
  disabled?: boolean;
  className?: string;
  id?: string;
  defaultOpen?: boolean;
}) {
  const sections = groups ?? [{ options: options ?? [] }];
  return (
    <SelectPrimitive.Root
      value={value}
      onValueChange={onValueChange}
      disabled={disabled}
      defaultOpen={defaultOpen}
    >
      <SelectPrimitive.Trigger
        id={id}
        aria-label={label}
        className={cx(
          fieldClass,
          "flex h-9 items-center justify-between gap-2",
          focusRing,
          className,
        )}
      >
        <span className="min-w-0 truncate">
          <SelectPrimitive.Value placeholder={placeholder}>{valueText}</SelectPrimitive.Value>
        </span>
        <SelectPrimitive.Icon>
          <ChevronDown className="h-4 w-4 opacity-60" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content
          position="popper"
          sideOffset={4}
          className="z-50 max-h-[var(--radix-select-content-available-height)] min-w-[var(--radix-select-trigger-width)] max-w-[calc(100vw-1rem)] overflow-hidden rounded-md border border-border bg-card text-foreground shadow-lg"
        >
          <SelectPrimitive.Viewport className="p-1">
            {sections.map((section, index) => (
              <SelectPrimitive.Group key={section.label ?? `group-${index}`}>
                {index > 0 && <SelectPrimitive.Separator className="my-1 h-px bg-border" />}
                {section.label && (
                  <SelectPrimitive.Label className="px-7 py-1 text-xs font-semibold text-muted-foreground">
                    {section.label}
                  </SelectPrimitive.Label>
                )}
                {section.options.map((option) => (
                  <SelectItem key={option.value} option={option} />
                ))}
              </SelectPrimitive.Group>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}

/**
 * A choice of one value from a list. Radix keeps every entry rendered even while the list is
 * closed, so the field skips redrawing unless its own properties change; pass stable handlers and
 * lists to profit from that.
 */
export const Select = memo(SelectField);

type SelectFieldProps = Parameters<typeof SelectField>[0];

function LazySelectField(props: SelectFieldProps) {
  const [used, setUsed] = useState(false);
  if (used) return <SelectField {...props} defaultOpen />;
  const { value, options, groups, label, placeholder, valueText, disabled, className, id } = props;
  const chosen = (groups ?? [{ options: options ?? [] }])
    .flatMap((section) => section.options)
    .find((option) => option.value === value);
  const open = () => setUsed(true);
  return (
    <button
      type="button"
      id={id}
      role="combobox"
      aria-label={label}
      aria-expanded={false}
      aria-autocomplete="none"
      data-state="closed"
      data-placeholder={chosen ? undefined : ""}
      disabled={disabled}
      className={cx(
        fieldClass,
        "flex h-9 items-center justify-between gap-2",
        focusRing,
        className,
      )}
      onPointerDown={(event) => {
        if (event.button === 0 && !event.ctrlKey) open();
      }}
      onKeyDown={(event) => {
        if ([" ", "Enter", "ArrowUp", "ArrowDown"].includes(event.key)) {
          event.preventDefault();
          open();
        }
      }}
    >
      <span className="min-w-0 truncate">
        <span style={{ pointerEvents: "none" }}>{valueText ?? chosen?.label ?? placeholder}</span>
      </span>
      <span aria-hidden>
        <ChevronDown className="h-4 w-4 opacity-60" />
      </span>
    </button>
  );
}

/**
 * `Select` for long lists in long lists of rows: until first used it draws only a look-alike of
 * the closed field, and the entries Radix would keep rendered are mounted on the first press.
 */
export const LazySelect = memo(LazySelectField);
