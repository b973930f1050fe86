// Product card with the update area, the support prompt, install trust notes and project links.

import { useEffect, useState } from "react";
import {
  Code2,
  Copy,
  Download,
  FileCheck2,
  Heart,
  MessageSquare,
  ShieldCheck,
  Star,
  type LucideIcon,
} from "lucide-react";
import { isDemoMode } from "../core/commands";
import { useAppVersion } from "../core/appVersion";
import {
  dismissSupportPrompt,
  getSupportPromptState,
  markSupportPromptFeedback,
  markSupportPromptStarred,
} from "../core/runtimeFlags";
import { Badge, Button, ProductMark } from "../core/ui";
import { AppUpdateArea } from "../desktop/AppUpdateArea";
import { useHistoryStore } from "../library/historyStore";
import { getAppMode } from "../tools/toolsStore";
import { KnownSection } from "./SettingsFrame";
import { PROJECT_REPOSITORY_URL } from "../core/project";
import { copySupportInfo, useOsLabel } from "./supportCopy";
import { openExternalUrl } from "../core/openExternal";
import { currentPackageLabel, editionLabel } from "../downloads/supportInfo";

export const projectLinks = {
  repository: PROJECT_REPOSITORY_URL,
  releases: `${PROJECT_REPOSITORY_URL}/releases`,
  latestRelease: `${PROJECT_REPOSITORY_URL}/releases/latest`,
  newIssue: `${PROJECT_REPOSITORY_URL}/issues/new/choose`,
  signingPolicy: `${PROJECT_REPOSITORY_URL}/blob/main/CODE_SIGNING_POLICY.md`,
};

const open = (url: string) => void openExternalUrl(url).catch(() => undefined);
const ignore = () => undefined;

const completedAtLeastThree = (entries: ReadonlyArray<{ status?: string }>) => {
  let completed = 0;
  for (const entry of entries) if (entry.status === "completed" && ++completed >= 3) return true;
  return false;
};

/** Shown after three finished downloads until the user answers it once. */
function useSupportPrompt(): [boolean, () => void] {
  const enoughDownloads = useHistoryStore((state) => completedAtLeastThree(state.entries));
  const [done, setDone] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    if (isDemoMode()) {
      setDone(false);
      return;
    }
    getSupportPromptState().then(
      (state) => live && setDone(!!(state.dismissedAt || state.starredAt || state.feedbackAt)),
      () => live && setDone(false),
    );
    return () => {
      live = false;
    };
  }, []);
  return [enoughDownloads && done === false, () => setDone(true)];
}

function SupportPrompt({ onCopy, onDone }: { onCopy: () => void; onDone: () => void }) {
  const answer = (remember: () => Promise<void>, then?: () => void) => {
    onDone();
    if (!isDemoMode()) void remember().catch(ignore);
    then?.();
  };
  return (
    <div className="rounded-lg border border-primary/30 bg-primary/5 p-3">
      <div className="flex items-center gap-2 text-sm font-semibold">
        <Heart className="h-4 w-4 text-primary" aria-hidden />
        Help improve Quorvex
      </div>
      <p className="mt-1 text-xs text-muted-foreground">
        A star, feedback note, or support info helps the project improve.
      </p>
      <div className="mt-3 flex flex-wrap gap-2">
        <Button
          size="sm"
          onClick={() => answer(markSupportPromptStarred, () => open(projectLinks.repository))}
        >
          <Star className="h-3.5 w-3.5" aria-hidden />
          Star
        </Button>
        <Button
          size="sm"
          onClick={() => answer(markSupportPromptFeedback, () => open(projectLinks.newIssue))}
        >
          <MessageSquare className="h-3.5 w-3.5" aria-hidden />
          Feedback
        </Button>
        <Button size="sm" onClick={onCopy}>
          <Copy className="h-3.5 w-3.5" aria-hidden />
          Copy support info
        </Button>
        <Button size="sm" variant="ghost" onClick={() => answer(dismissSupportPrompt)}>
          Not now
        </Button>
      </div>
    </div>
  );
}

function LinkCard({
  icon: Icon,
  title,
  subtitle,
  onClick,
}: {
  icon: LucideIcon;
  title: string;
  subtitle: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex items-center gap-3 rounded-lg border border-border bg-card px-3 py-3 text-left outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring"
    >
      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-primary/10 text-primary">
        <Icon className="h-4 w-4" aria-hidden />
      </span>
      <span className="min-w-0">
        <span className="block text-sm font-medium">{title}</span>
        <span className="block text-xs text-muted-foreground">{subtitle}</span>
      </span>
    </button>
  );
}

export function AboutSection() {
  const version = useAppVersion();
  const os = useOsLabel();
  const [promptShown, promptDone] = useSupportPrompt();
  const edition = editionLabel(getAppMode());
  const copy = () => void copySupportInfo(version, os).catch(ignore);

  return (
    <KnownSection id="about">
      <div className="flex flex-col gap-3 rounded-lg border border-border p-4">
        <AppUpdateArea versionText={version}>
          <div className="flex items-center gap-3">
            <ProductMark className="h-12 w-12" />
            <div className="flex flex-col gap-1">
              <div className="flex flex-wrap items-center gap-2">
                <span className="text-lg font-semibold">Quorvex</span>
                <Badge tone="info">v{version}</Badge>
                <Badge tone={edition === "Lite" ? "neutral" : "success"}>{edition}</Badge>
                <Badge>{currentPackageLabel()}</Badge>
              </div>
              <p className="text-xs text-muted-foreground">
                A modern, privacy-focused video downloader.
              </p>
            </div>
          </div>
        </AppUpdateArea>
      </div>

      {promptShown && <SupportPrompt onCopy={copy} onDone={promptDone} />}

      <div className="rounded-lg border border-border p-3">
        <div className="flex items-center gap-2 text-sm font-semibold">
          <ShieldCheck className="h-4 w-4 text-primary" aria-hidden />
          Install Trust
        </div>
        <p className="mt-1 text-xs text-muted-foreground">
          Official Quorvex downloads come from GitHub Releases. Releases are currently unsigned.
          Verify downloaded files with sha256sums.txt when needed.
        </p>
        <div className="mt-3 flex flex-wrap gap-2">
          <Button size="sm" onClick={() => open(projectLinks.latestRelease)}>
            <Download className="h-3.5 w-3.5" aria-hidden />
            Latest Release
          </Button>
          <Button size="sm" onClick={() => open(projectLinks.signingPolicy)}>
            <FileCheck2 className="h-3.5 w-3.5" aria-hidden />
            Signing Policy
          </Button>
        </div>
      </div>

      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2 lg:grid-cols-3">
        <LinkCard
          icon={Code2}
          title="Source Code"
          subtitle="View on GitHub"
          onClick={() => open(projectLinks.repository)}
        />
        <LinkCard
          icon={Download}
          title="Releases"
          subtitle="Download builds"
          onClick={() => open(projectLinks.releases)}
        />
        <LinkCard
          icon={Star}
          title="Star Quorvex"
          subtitle="Support the project"
          onClick={() => open(projectLinks.repository)}
        />
        <LinkCard
          icon={MessageSquare}
          title="Feedback"
          subtitle="Bugs & feature requests"
          onClick={() => open(projectLinks.newIssue)}
        />
        <LinkCard
          icon={Copy}
          title="Copy support info"
          subtitle="Paste into support requests"
          onClick={copy}
        />
      </div>
    </KnownSection>
  );
}
