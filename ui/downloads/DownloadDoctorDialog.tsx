// "Fix this download": names the kind of problem behind a failed download, offers the one safe
// next step, can test the link again, and writes a cleaned report the user may copy or open as
// a GitHub issue. The link goes into that report only when the user ticks it in.

import { useEffect, useMemo, useRef, useState } from "react";
import { Loader2, RotateCcw, Stethoscope, TriangleAlert } from "lucide-react";
import { getAppVersion, isDesktopShell } from "../core/commands";
import { useNavigationStore } from "../core/navigation";
import { Button, Checkbox, Dialog } from "../core/ui";
import { copyTextToClipboard } from "../core/copyText";
import { useToolsStore } from "../tools/toolsStore";
import { buildIssueUrl, buildProblemReport, classifyDownloadProblem } from "./doctor";
import { learnHomeDir } from "./redaction";
import { openExternalUrl } from "../core/openExternal";
import { osLabel } from "./supportInfo";

export interface LinkCheckOutcome {
  ok: boolean;
  message: string;
}

export interface DownloadDoctorDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  mediaTitle?: string;
  link: string;
  failureText: string;
  /** Retries the failed job; absent where there is no job to retry. */
  onRetry?: () => void;
  /** The Downloads workspace's link check; it never fails, a failure is its message. */
  checkLink: (link: string) => Promise<LinkCheckOutcome>;
}

export function DownloadDoctorDialog({
  open,
  onOpenChange,
  mediaTitle,
  link,
  failureText,
  onRetry,
  checkLink,
}: DownloadDoctorDialogProps) {
  const [includeLink, setIncludeLink] = useState(false);
  const [checking, setChecking] = useState(false);
  const [latestCheck, setLatestCheck] = useState<string | null>(null);
  const [version, setVersion] = useState("Unknown");
  const [os, setOs] = useState("Unknown OS");
  const tools = useToolsStore((state) => state.tools);
  // A check that ends after the dialog closed belongs to no one; its answer is dropped.
  const openings = useRef(0);

  useEffect(() => {
    if (!open) return;
    const opening = ++openings.current;
    void learnHomeDir();
    void osLabel().then((label) => opening === openings.current && setOs(label));
    if (!isDesktopShell()) return;
    getAppVersion().then(
      (answer) => opening === openings.current && setVersion(answer),
      () => opening === openings.current && setVersion("Unknown"),
    );
  }, [open]);

  const text = latestCheck ?? failureText;
  const problem = useMemo(() => classifyDownloadProblem(text), [text]);
  const report = useMemo(
    () =>
      buildProblemReport({
        mediaTitle,
        link,
        failureText: text,
        appVersion: version,
        osLabel: os,
        tools,
        includeLink,
      }),
    [mediaTitle, link, text, version, os, tools, includeLink],
  );

  const close = () => {
    openings.current += 1;
    setLatestCheck(null);
    setChecking(false);
    onOpenChange(false);
  };

  const checkAgain = async () => {
    const opening = openings.current;
    setChecking(true);
    try {
      const outcome = await checkLink(link);
      if (opening === openings.current) setLatestCheck(outcome.message);
    } finally {
      if (opening === openings.current) setChecking(false);
    }
  };

  const act = () => {
    if (problem.action === "retry" && onRetry) onRetry();
    else if (problem.action === "tools") useNavigationStore.getState().setScreen("tools");
    else if (problem.action === "settings") useNavigationStore.getState().setScreen("settings");
    close();
  };

  const openReport = async () => {
    try {
      await openExternalUrl(buildIssueUrl(report, mediaTitle));
    } catch {
      await copyTextToClipboard(report, "Report copied — paste it into a GitHub issue");
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (next ? onOpenChange(true) : close())}
      title={
        <span className="flex items-center gap-2">
          <Stethoscope className="h-4 w-4" aria-hidden />
          Fix this download
        </span>
      }
      description="Quorvex checks for safe fixes first. It will never send your link or sign-in file without your permission."
      footer={<Button onClick={close}>Close</Button>}
    >
      <div className="flex flex-col gap-3">
        <div className="rounded-md border border-amber-500/40 bg-amber-500/10 p-3" role="status">
          <div className="flex gap-2">
            <TriangleAlert
              className="mt-0.5 h-4 w-4 shrink-0 text-amber-600 dark:text-amber-400"
              aria-hidden
            />
            <div className="min-w-0">
              <p className="text-sm font-semibold">{problem.title}</p>
              <p className="text-sm text-muted-foreground">{problem.summary}</p>
            </div>
          </div>
          {latestCheck !== null && (
            <p className="mt-2 border-t border-amber-500/30 pt-2 text-xs break-words">
              Latest safe check: {latestCheck}
            </p>
          )}
        </div>
        <Button className="w-full justify-center" disabled={checking} onClick={checkAgain}>
          {checking ? (
            <>
              <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
              Checking link…
            </>
          ) : (
            "Check link again"
          )}
        </Button>
        {problem.action && (
          <Button variant="primary" className="w-full justify-center" onClick={act}>
            {problem.action === "retry" ? (
              <RotateCcw className="h-4 w-4" aria-hidden />
            ) : (
              <Stethoscope className="h-4 w-4" aria-hidden />
            )}
            {problem.actionLabel}
          </Button>
        )}
        <section className="rounded-md border border-border p-3" aria-label="Still not fixed?">
          <p className="text-sm font-semibold">Still not fixed?</p>
          <p className="text-sm text-muted-foreground">
            Open a GitHub report with a cleaned summary. Links are left out unless you explicitly
            include this one.
          </p>
          <label className="mt-2 flex items-center gap-2 text-sm">
            <Checkbox
              checked={includeLink}
              onCheckedChange={setIncludeLink}
              label="Include this link in the report"
            />
            Include this link in the report
          </label>
          <div className="mt-2 flex flex-wrap gap-2">
            <Button size="sm" onClick={() => void copyTextToClipboard(report, "Report copied")}>
              Copy report
            </Button>
            <Button size="sm" onClick={() => void openReport()}>
              Open GitHub report
            </Button>
          </div>
        </section>
      </div>
    </Dialog>
  );
}
