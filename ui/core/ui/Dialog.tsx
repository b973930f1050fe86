import { useRef, type KeyboardEvent, type ReactNode } from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { cx } from "./classes";
import { Button } from "./Button";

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
