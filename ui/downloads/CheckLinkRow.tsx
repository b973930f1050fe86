// "Check this link": asks the metadata probe about the link without downloading, and keeps the
// answer with the link it was made for, so editing the link hides it and going back shows it.

import { useState } from "react";
import { Loader2, SearchCheck } from "lucide-react";
import { Button, cx } from "../core/ui";
import { checkLinkMessage, type LinkCheckResult } from "./checkLink";
import { useDownloadsServices } from "./downloadsServices";

export function CheckLinkRow({ link }: { link: string }) {
  const services = useDownloadsServices();
  const [running, setRunning] = useState(false);
  const [answer, setAnswer] = useState<{ url: string; result: LinkCheckResult }>();

  const run = () => {
    const url = link;
    setRunning(true);
    void checkLinkMessage(url, services.probeMediaMetadata)
      .then((result) => setAnswer({ url, result }))
      .finally(() => setRunning(false));
  };

  return (
    <div className="space-y-1">
      <div className="flex flex-wrap items-center justify-between gap-2 text-xs text-muted-foreground">
        <span>Not sure whether this link will work? Check it first without downloading.</span>
        <Button size="sm" disabled={running} onClick={run}>
          {running ? (
            <Loader2 className="h-3.5 w-3.5 animate-spin" />
          ) : (
            <SearchCheck className="h-3.5 w-3.5" />
          )}
          {running ? "Checking link…" : "Check this link"}
        </Button>
      </div>
      {answer && answer.url === link && (
        <p
          role="status"
          className={cx(
            "text-xs",
            answer.result.ok
              ? "text-emerald-700 dark:text-emerald-300"
              : "text-amber-700 dark:text-amber-300",
          )}
        >
          {answer.result.message}
        </p>
      )}
    </div>
  );
}
