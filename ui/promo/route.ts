/**
 * Addresses of the release-promotion pages. This module is all the main script carries of them:
 * the pages themselves are a chunk of their own, fetched only when the address asks for them.
 */

export const releasePromoVersion = "0.5.0";

const hashPrefix = `#/release-promo/${releasePromoVersion}/`;

/** Whether the address shows the promotion pages instead of the application. */
export function isReleasePromoAddress(address: { search: string; hash: string }): boolean {
  return (
    new URLSearchParams(address.search).get("releasePromo") === releasePromoVersion ||
    address.hash.startsWith(hashPrefix)
  );
}

/** The page a hash names, counted from 0; anything that is not one of the pages is the first. */
export function promoPageFromHash(hash: string, pageCount: number): number {
  if (!hash.startsWith(hashPrefix)) return 0;
  const rest = hash.slice(hashPrefix.length);
  if (!/^[1-9]\d*$/.test(rest)) return 0;
  const number = Number(rest);
  return number <= pageCount ? number - 1 : 0;
}

/** The hash of one page, counted from 0. */
export function promoPageHash(index: number): string {
  return `${hashPrefix}${index + 1}`;
}
