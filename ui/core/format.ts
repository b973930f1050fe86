// Small text formats the screens share.

/** A number of at most two digits as two: 7 gives "07". */
export const twoDigits = (value: number) => String(value).padStart(2, "0");
