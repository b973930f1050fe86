// The window width below which the sidebar narrows by itself. Its own module, free of the page's
// code, so that the build's page template can ask the same question before any script runs.

/**
 * Below this window width the wide rail would leave the screens too little room (job titles and
 * tool rows squeezed), so the sidebar narrows by itself; at or above it the user's choice holds.
 */
export const AUTO_NARROW_BELOW_PX = 900;

/** The media query that holds while the window is narrower than `AUTO_NARROW_BELOW_PX`. */
export const NARROW_WINDOW_QUERY = `(max-width: ${AUTO_NARROW_BELOW_PX - 0.02}px)`;
