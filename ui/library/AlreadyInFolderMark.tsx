// What a job's card and History say of a download that found its file in the folder instead of
// writing it: the file is the user's, and no delete of the app reaches it.

import { cx } from "../core/ui";
import { ALREADY_IN_FOLDER } from "../engine/outputFiles";

export function AlreadyInFolderMark({ className }: { className?: string }) {
  return (
    <span
      className={cx("font-medium text-amber-700 dark:text-amber-400", className)}
      title="This file was in the folder before the download ran, so it is never deleted from here."
    >
      {ALREADY_IN_FOLDER}
    </span>
  );
}
