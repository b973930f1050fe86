// The few building blocks every screen shares, so buttons, fields, dialogs and menus look and
// behave alike everywhere: one focus ring, one set of colours that follows the theme and accent,
// Radix underneath for keyboard and screen-reader behaviour.

import {
  forwardRef,
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type HTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
  type TextareaHTMLAttributes,
} from "react";
import { createPortal } from "react-dom";
import * as CheckboxPrimitive from "@radix-ui/react-checkbox";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as MenuPrimitive from "@radix-ui/react-dropdown-menu";
import * as SelectPrimitive from "@radix-ui/react-select";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import * as TabsPrimitive from "@radix-ui/react-tabs";
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import { Check, ChevronDown, Loader2, Search, X } from "lucide-react";

/** Joins class names, skipping the empty ones. */
export function cx(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}

const focusRing =
  "outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1 focus-visible:ring-offset-background";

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

const fieldClass =
  "w-full rounded-md border border-input bg-card px-3 text-sm placeholder:text-muted-foreground disabled:opacity-50";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(
  function Input({ className, ...rest }, ref) {
    return <input ref={ref} className={cx(fieldClass, "h-9", focusRing, className)} {...rest} />;
  },
);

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

export const Textarea = forwardRef<
  HTMLTextAreaElement,
  TextareaHTMLAttributes<HTMLTextAreaElement>
>(function Textarea({ className, ...rest }, ref) {
  return <textarea ref={ref} className={cx(fieldClass, "py-2", focusRing, className)} {...rest} />;
});

/** A bordered panel; `title` and `actions` make its header row. */
export function Card({
  title,
  description,
  actions,
  className,
  children,
  ...rest
}: Omit<HTMLAttributes<HTMLElement>, "title"> & {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <section className={cx("rounded-lg border border-border bg-card p-4", className)} {...rest}>
      {(title || actions) && (
        <header className="mb-3 flex items-start justify-between gap-3">
          <div className="min-w-0">
            {title && <h2 className="text-sm font-semibold">{title}</h2>}
            {description && <p className="text-xs text-muted-foreground">{description}</p>}
          </div>
          {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
        </header>
      )}
      {children}
    </section>
  );
}

const badgeTones = {
  neutral: "bg-muted text-muted-foreground",
  info: "bg-sky-500/15 text-sky-700 dark:text-sky-300",
  success: "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300",
  warning: "bg-amber-500/15 text-amber-800 dark:text-amber-300",
  danger: "bg-destructive/15 text-destructive",
  // Colours come with the class names instead; mixed with another tone's they would lose or win
  // by the order of the generated styles.
  custom: "",
} as const;

export type BadgeTone = keyof typeof badgeTones;

export function Badge({
  tone = "neutral",
  className,
  ...rest
}: HTMLAttributes<HTMLSpanElement> & { tone?: BadgeTone }) {
  return (
    <span
      className={cx(
        "inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium",
        badgeTones[tone],
        className,
      )}
      {...rest}
    />
  );
}

/** A determinate bar for 0..100, or a moving stripe when `value` is null. */
export function ProgressBar({
  value,
  label,
  className,
  barClassName = "bg-primary",
}: {
  value: number | null;
  label: string;
  className?: string;
  /** The filled part's colour (and, for a moving stripe, its own animation). */
  barClassName?: string;
}) {
  const clamped = value === null ? null : Math.min(100, Math.max(0, value));
  useLayoutEffect(() => {
    if (clamped !== null) turnSpinnersAlong();
  }, [clamped]);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={clamped ?? undefined}
      className={cx("h-1.5 w-full overflow-hidden rounded-full bg-muted", className)}
    >
      <div
        className={cx(
          // No glide between values: a running download moves its bar twice a second, and
          // every frame of a glide is a repaint of the window.
          "h-full rounded-full",
          barClassName,
          clamped === null && "w-1/3 animate-pulse",
        )}
        style={clamped === null ? undefined : { width: `${clamped}%` }}
      />
    </div>
  );
}

export function Switch({
  checked,
  onCheckedChange,
  label,
  disabled,
  id,
}: {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
  id?: string;
}) {
  return (
    <SwitchPrimitive.Root
      id={id}
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      aria-label={label}
      className={cx(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full bg-input transition-colors data-[state=checked]:bg-primary disabled:opacity-50",
        focusRing,
      )}
    >
      <SwitchPrimitive.Thumb className="block h-4 w-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
    </SwitchPrimitive.Root>
  );
}

export function Checkbox({
  checked,
  onCheckedChange,
  label,
  disabled,
  id,
}: {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
  id?: string;
}) {
  return (
    <CheckboxPrimitive.Root
      id={id}
      checked={checked}
      onCheckedChange={(value) => onCheckedChange(value === true)}
      disabled={disabled}
      aria-label={label}
      className={cx(
        "flex h-4 w-4 shrink-0 items-center justify-center rounded border border-input bg-card data-[state=checked]:border-primary data-[state=checked]:bg-primary disabled:opacity-50",
        focusRing,
      )}
    >
      <CheckboxPrimitive.Indicator>
        <Check className="h-3 w-3 text-primary-foreground" />
      </CheckboxPrimitive.Indicator>
    </CheckboxPrimitive.Root>
  );
}

/** A whole-number slider over a native range input: arrows, Page keys, Home and End work. */
export function Slider({
  value,
  onValueChange,
  min,
  max,
  step = 1,
  label,
  disabled,
  className,
}: {
  value: number;
  onValueChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  label: string;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <input
      type="range"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      disabled={disabled}
      onChange={(event) => onValueChange(Number(event.target.value))}
      style={
        { "--fill": `${max > min ? ((value - min) / (max - min)) * 100 : 0}%` } as CSSProperties
      }
      className={cx("range-slider w-full cursor-pointer disabled:opacity-50", focusRing, className)}
    />
  );
}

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

/** Two or more buttons of which exactly one is chosen, such as Queue / Start. */
export function SegmentedControl({
  value,
  onValueChange,
  options,
  label,
  className,
}: {
  value: string;
  onValueChange: (value: string) => void;
  options: ReadonlyArray<{ value: string; label: ReactNode; icon?: ReactNode }>;
  label: string;
  className?: string;
}) {
  return (
    <div
      role="group"
      aria-label={label}
      className={cx(
        "inline-flex shrink-0 rounded-md border border-border bg-muted p-0.5",
        className,
      )}
    >
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          aria-pressed={option.value === value}
          onClick={() => onValueChange(option.value)}
          className={cx(
            "inline-flex h-7 items-center gap-1 rounded px-2.5 text-xs font-medium text-muted-foreground transition-colors aria-pressed:bg-card aria-pressed:text-foreground aria-pressed:shadow-sm",
            focusRing,
          )}
        >
          {option.icon}
          {option.label}
        </button>
      ))}
    </div>
  );
}

const DIALOG_FIELDS = "input:not([type=hidden]), textarea, select, [role=combobox]";
/** Inputs on which Enter means something else than "done", or nothing at all. */
const NOT_ONE_LINE = new Set(["checkbox", "radio", "button", "submit", "reset", "file", "color"]);

function takesFocus(element: HTMLElement): boolean {
  return (
    element.tabIndex >= 0 &&
    !element.matches(
      ":disabled, [readonly], [hidden], [hidden] *, [aria-hidden=true], [aria-hidden=true] *",
    )
  );
}

/**
 * Where a dialog opens: on what it marks `data-autofocus`, else its first field, else its main
 * action (the last one of the footer that can be taken). Never the close button, on which Enter
 * would throw away what the dialog was opened for.
 */
function openingFocus(body: HTMLElement | null, footer: HTMLElement | null): HTMLElement | null {
  const content = body?.parentElement;
  const marked = content?.querySelector<HTMLElement>("[data-autofocus]");
  if (marked) return marked;
  const fields = body ? [...body.querySelectorAll<HTMLElement>(DIALOG_FIELDS)] : [];
  const field = fields.find(takesFocus);
  if (field) return field;
  const actions = footer ? [...footer.querySelectorAll<HTMLElement>("button")] : [];
  return actions.filter(takesFocus).at(-1) ?? null;
}

/** Enter in a one-line field that did not take the key itself, outside a form of its own. */
function confirmsDialog(event: KeyboardEvent<HTMLElement>): boolean {
  if (event.key !== "Enter" || event.defaultPrevented || event.nativeEvent.isComposing)
    return false;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const target = event.target;
  return target instanceof HTMLInputElement && !NOT_ONE_LINE.has(target.type) && !target.form;
}

/**
 * A modal dialog: Escape and the close button end it through `onOpenChange(false)`; focus stays
 * inside while it is open and returns to where it was. It opens on its first field or its main
 * action, and Enter in a one-line field runs `onConfirm`, the dialog's main action.
 */
export function Dialog({
  open,
  onOpenChange,
  title,
  description,
  children,
  footer,
  className,
  showClose = true,
  onConfirm,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  className?: string;
  /** False hides the close button of a dialog that cannot be closed at the moment. */
  showClose?: boolean;
  /** The main action, run by Enter in a one-line field; nothing while it cannot be taken. */
  onConfirm?: () => void;
}) {
  const body = useRef<HTMLDivElement>(null);
  const actions = useRef<HTMLElement>(null);
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-black/40" />
        <DialogPrimitive.Content
          onOpenAutoFocus={(event) => {
            const target = openingFocus(body.current, actions.current);
            // The body keeps its top in view: a field further down takes the keys all the same.
            target?.focus({ preventScroll: true });
            if (target && document.activeElement === target) event.preventDefault();
          }}
          onKeyDown={(event) => {
            if (!onConfirm || !confirmsDialog(event)) return;
            event.preventDefault();
            onConfirm();
          }}
          className={cx(
            "fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col rounded-lg border border-border bg-card text-foreground shadow-xl outline-none",
            // Two max-width classes would be decided by the stylesheet's order, not by which
            // came last: a dialog's own width replaces the default instead.
            !className?.includes("max-w-") && "max-w-lg",
            className,
          )}
          {...(description ? {} : { "aria-describedby": undefined })}
        >
          <header className="flex items-start justify-between gap-3 border-b border-border px-4 py-3">
            <div className="min-w-0">
              <DialogPrimitive.Title className="text-base font-semibold">
                {title}
              </DialogPrimitive.Title>
              {description && (
                <DialogPrimitive.Description className="text-xs text-muted-foreground">
                  {description}
                </DialogPrimitive.Description>
              )}
            </div>
            {showClose && (
              <DialogPrimitive.Close asChild>
                <Button variant="ghost" size="icon" aria-label="Close">
                  <X className="h-4 w-4" />
                </Button>
              </DialogPrimitive.Close>
            )}
          </header>
          <div ref={body} className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
            {children}
          </div>
          {footer && (
            <footer
              ref={actions}
              className="flex justify-end gap-2 border-t border-border px-4 py-3"
            >
              {footer}
            </footer>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export interface MenuItem {
  label: ReactNode;
  onSelect: () => void;
  icon?: ReactNode;
  disabled?: boolean;
  destructive?: boolean;
  /** A line under the label: why the item is off, where that is not plain. */
  hint?: string;
}

const menuContentClass =
  "z-50 min-w-44 rounded-md border border-border bg-card p-1 text-foreground shadow-lg";

function MenuItems({ items }: { items: ReadonlyArray<MenuItem | null> }) {
  return items.map((item, index) =>
    item === null ? (
      <MenuPrimitive.Separator key={`separator-${index}`} className="my-1 h-px bg-border" />
    ) : (
      <MenuPrimitive.Item
        key={index}
        disabled={item.disabled}
        onSelect={item.onSelect}
        className={cx(
          "flex cursor-default select-none items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-muted",
          item.destructive && "text-destructive",
        )}
      >
        {item.icon}
        {item.hint ? (
          <span className="flex flex-col">
            {item.label}
            <span className="max-w-64 text-xs text-muted-foreground">{item.hint}</span>
          </span>
        ) : (
          item.label
        )}
      </MenuPrimitive.Item>
    ),
  );
}

/** A button that opens a list of actions; `null` entries draw separators. */
export function Menu({
  trigger,
  items,
  align = "end",
}: {
  trigger: ReactNode;
  items: ReadonlyArray<MenuItem | null>;
  align?: "start" | "end";
}) {
  return (
    <MenuPrimitive.Root>
      <MenuPrimitive.Trigger asChild>{trigger}</MenuPrimitive.Trigger>
      <MenuPrimitive.Portal>
        <MenuPrimitive.Content align={align} sideOffset={4} className={menuContentClass}>
          <MenuItems items={items} />
        </MenuPrimitive.Content>
      </MenuPrimitive.Portal>
    </MenuPrimitive.Root>
  );
}

/**
 * The list of actions a right click opens at the pointer. One instance can serve a whole list:
 * the caller keeps where it was opened (`point`) and for what, and clears it on `onClose`.
 */
export function ContextMenu({
  point,
  onClose,
  items,
  label,
  fromKeyboard = false,
}: {
  point: { x: number; y: number } | null;
  onClose: () => void;
  items: ReadonlyArray<MenuItem | null>;
  label: string;
  /**
   * Opened with Shift+F10 or the context-menu key: the first entry takes the focus, as in a menu
   * opened from its button with the keyboard.
   */
  fromKeyboard?: boolean;
}) {
  const entered = useRef(false);
  // Where the focus was when the menu opened: it goes back there on close, unless something the
  // chosen entry opened (a dialog) has taken it meanwhile.
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    entered.current = false;
    if (point) opener.current = document.activeElement;
  }, [point]);
  return (
    <MenuPrimitive.Root open={point !== null} onOpenChange={(open) => !open && onClose()}>
      {/* The anchor lives under the body: inside a transformed ancestor (a card growing under
          the pointer, a virtualised row) "fixed" would place it relative to that ancestor, and
          the menu would open far from the pointer, or below the window. */}
      {createPortal(
        <MenuPrimitive.Trigger asChild>
          <span
            aria-hidden
            tabIndex={-1}
            className="pointer-events-none fixed h-0 w-0"
            style={{ left: point?.x ?? 0, top: point?.y ?? 0 }}
          />
        </MenuPrimitive.Trigger>,
        document.body,
      )}
      <MenuPrimitive.Portal>
        <MenuPrimitive.Content
          aria-label={label}
          align="start"
          sideOffset={2}
          collisionPadding={8}
          className={menuContentClass}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            const back = opener.current;
            const lost = !document.activeElement || document.activeElement === document.body;
            if (lost && back instanceof HTMLElement && back.isConnected)
              back.focus({ preventScroll: true });
          }}
          onFocus={(event) => {
            // The menu focuses its own box as it opens; a keyboard opening moves on to the first
            // entry once. Later focus on the box (the pointer leaving an entry) stays there.
            if (!fromKeyboard || entered.current || event.target !== event.currentTarget) return;
            entered.current = true;
            event.currentTarget
              .querySelector<HTMLElement>("[role='menuitem']:not([data-disabled])")
              ?.focus({ preventScroll: true });
          }}
        >
          <MenuItems items={items} />
        </MenuPrimitive.Content>
      </MenuPrimitive.Portal>
    </MenuPrimitive.Root>
  );
}

export function Tabs({
  value,
  onValueChange,
  tabs,
  label,
  className,
  contentClassName,
}: {
  value: string;
  onValueChange: (value: string) => void;
  tabs: ReadonlyArray<{ value: string; label: ReactNode; content: ReactNode }>;
  label: string;
  className?: string;
  contentClassName?: string;
}) {
  return (
    <TabsPrimitive.Root value={value} onValueChange={onValueChange} className={className}>
      <TabsPrimitive.List aria-label={label} className="flex gap-1 border-b border-border">
        {tabs.map((tab) => (
          <TabsPrimitive.Trigger
            key={tab.value}
            value={tab.value}
            className={cx(
              "-mb-px border-b-2 border-transparent px-3 py-2 text-sm text-muted-foreground data-[state=active]:border-primary data-[state=active]:text-foreground",
              focusRing,
            )}
          >
            {tab.label}
          </TabsPrimitive.Trigger>
        ))}
      </TabsPrimitive.List>
      {tabs.map((tab) => (
        <TabsPrimitive.Content
          key={tab.value}
          value={tab.value}
          className={cx("outline-none", contentClassName)}
        >
          {tab.content}
        </TabsPrimitive.Content>
      ))}
    </TabsPrimitive.Root>
  );
}

/** A hover and focus hint. Needs no provider of its own. */
export function Tooltip({ content, children }: { content: ReactNode; children: ReactNode }) {
  return (
    <TooltipPrimitive.Provider delayDuration={400}>
      <TooltipPrimitive.Root>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content
            sideOffset={4}
            className="z-50 max-w-xs rounded bg-foreground px-2 py-1 text-xs text-background shadow"
          >
            {content}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}

/** The headline row of a screen: title, an optional line under it, and its actions. */
export function ScreenHeader({
  title,
  subtitle,
  actions,
  icon,
  className,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  /** Drawn before the title. */
  icon?: ReactNode;
  className?: string;
}) {
  return (
    <header className={cx("flex items-start justify-between gap-4", className)}>
      <div className="min-w-0">
        <h1 className="flex items-center gap-2 text-xl font-semibold">
          {icon}
          {title}
        </h1>
        {subtitle && <p className="text-sm text-muted-foreground">{subtitle}</p>}
      </div>
      {actions && <div className="flex shrink-0 flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}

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
function turnSpinnersAlong(): void {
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
