/**
 * The release-promotion pages: four static pages that present a release, shown instead of the
 * application when the address asks for them. They hold no state of the application and call
 * nothing of the host, so they can be shown in any browser or in the app's window alike. The
 * page in view lives in the address (one hash route a page), so each page can be linked to.
 */
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button, cx, ProductMark } from "../core/ui";
import { promoPages } from "./pages";
import { promoPageFromHash, promoPageHash, releasePromoVersion } from "./route";

/** Follows the system's colour scheme: the pages read no settings. */
function useSystemTheme(): void {
  useEffect(() => {
    const root = document.documentElement;
    const query =
      typeof window.matchMedia === "function"
        ? window.matchMedia("(prefers-color-scheme: dark)")
        : null;
    const apply = () => {
      root.classList.remove("light", "dark");
      root.classList.add(query?.matches ? "dark" : "light");
    };
    apply();
    query?.addEventListener("change", apply);
    return () => query?.removeEventListener("change", apply);
  }, []);
}

/** The page in view, kept in the address's hash; an unknown page becomes the first. */
function usePageRoute(pageCount: number): [number, (index: number) => void] {
  const [page, setPage] = useState(() => promoPageFromHash(window.location.hash, pageCount));

  useEffect(() => {
    // A page entered through the query, or by a hash that names no page, is named in the hash,
    // without adding a step to the browser's history.
    const settle = () => {
      const index = promoPageFromHash(window.location.hash, pageCount);
      if (window.location.hash !== promoPageHash(index)) {
        window.history.replaceState(null, "", promoPageHash(index));
      }
      setPage(index);
    };
    settle();
    window.addEventListener("hashchange", settle);
    return () => window.removeEventListener("hashchange", settle);
  }, [pageCount]);

  const go = useCallback(
    (index: number) => {
      if (index < 0 || index >= pageCount) return;
      window.location.hash = promoPageHash(index);
      setPage(index);
    },
    [pageCount],
  );
  return [page, go];
}

/** The ordinary step of a browser's scrolling keys; a page step keeps a little of what was seen. */
const LINE_STEP = 40;
const PAGE_STEP = 0.875;

/**
 * Where a scrolling key takes the page's text region, or null for any other key. Space belongs to
 * a focused button or field, which it presses or types into.
 */
function scrolledTo(event: KeyboardEvent, region: HTMLElement): number | null {
  const { scrollTop, clientHeight, scrollHeight } = region;
  const page = Math.round(clientHeight * PAGE_STEP);
  switch (event.key) {
    case "ArrowDown":
      return scrollTop + LINE_STEP;
    case "ArrowUp":
      return scrollTop - LINE_STEP;
    case "PageDown":
      return scrollTop + page;
    case "PageUp":
      return scrollTop - page;
    case "Home":
      return 0;
    case "End":
      return scrollHeight;
    case " ": {
      const target = event.target;
      const control =
        target instanceof Element && target.closest("button, a, input, select, textarea");
      if (control) return null;
      return scrollTop + (event.shiftKey ? -page : page);
    }
    default:
      return null;
  }
}

export default function ReleasePromoPages() {
  useSystemTheme();
  const [page, go] = usePageRoute(promoPages.length);
  const current = promoPages[page];
  const last = promoPages.length - 1;
  const textRegion = useRef<HTMLElement>(null);

  // The window itself never scrolls: the page's text region does, whatever has the focus, so the
  // keys reach the lower part of a page in a short window as the wheel does.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.key === "ArrowRight") go(page + 1);
      else if (event.key === "ArrowLeft") go(page - 1);
      const region = textRegion.current;
      const top = region && !event.defaultPrevented ? scrolledTo(event, region) : null;
      if (region && top !== null) {
        event.preventDefault();
        region.scrollTop = top;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [go, page]);

  const Picture = current.picture;
  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <header className="flex shrink-0 items-center gap-3 px-8 py-4">
        <ProductMark />
        <span className="text-lg font-semibold">Quorvex</span>
        <span className="rounded-full bg-muted px-2.5 py-0.5 text-xs font-medium">
          What's new in {releasePromoVersion}
        </span>
      </header>

      {/* The page scrolls on its own when the window is short, so the buttons below stay in view;
          auto margins centre it when it fits without cutting off its top when it does not. */}
      <main
        ref={textRegion}
        tabIndex={0}
        className="flex min-h-0 flex-1 flex-col overflow-auto outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring"
        aria-labelledby="promo-title"
      >
        <div className="mx-auto my-auto flex w-full max-w-5xl flex-col gap-6 px-8 py-2">
          <div className="grid items-center gap-8 md:grid-cols-[3fr_2fr]">
            <div>
              <p className="mb-2 text-sm font-medium text-muted-foreground">{current.area}</p>
              <h1 id="promo-title" className="mb-3 text-3xl font-semibold tracking-tight">
                {current.title}
              </h1>
              <p className="text-base text-muted-foreground">{current.lede}</p>
            </div>
            <div
              className="rounded-xl border border-border bg-card p-4 shadow-sm"
              aria-hidden="true"
            >
              <Picture />
            </div>
          </div>

          <ul className="grid gap-4 sm:grid-cols-2">
            {current.features.map(({ icon: Icon, title, text }) => (
              <li key={title} className="flex gap-3 rounded-lg border border-border bg-card p-4">
                <Icon className="mt-0.5 h-5 w-5 shrink-0 text-primary" aria-hidden="true" />
                <div>
                  <h2 className="text-sm font-semibold">{title}</h2>
                  <p className="text-sm text-muted-foreground">{text}</p>
                </div>
              </li>
            ))}
          </ul>
        </div>
      </main>

      <nav
        className="flex shrink-0 items-center justify-between border-t border-border px-8 py-3"
        aria-label="Pages"
      >
        <Button onClick={() => go(page - 1)} disabled={page === 0}>
          <ChevronLeft className="h-4 w-4" aria-hidden="true" />
          Previous
        </Button>
        <div className="flex items-center gap-2">
          {promoPages.map((entry, index) => (
            <button
              key={entry.area}
              type="button"
              onClick={() => go(index)}
              aria-label={`Page ${index + 1} of ${promoPages.length}: ${entry.area}`}
              aria-current={index === page ? "page" : undefined}
              className={cx(
                "h-2.5 rounded-full transition-[width]",
                index === page ? "w-6 bg-primary" : "w-2.5 bg-muted-foreground/40",
              )}
            />
          ))}
          <span className="ml-2 text-xs text-muted-foreground">
            {page + 1} / {promoPages.length}
          </span>
        </div>
        <Button variant="primary" onClick={() => go(page + 1)} disabled={page === last}>
          Next
          <ChevronRight className="h-4 w-4" aria-hidden="true" />
        </Button>
      </nav>
    </div>
  );
}
