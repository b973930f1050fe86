// This launch's start-up timings, and two ways to copy them for a support request.

import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Clock, Copy, Database, Gauge, ListOrdered, MonitorCheck, Share2 } from "lucide-react";
import { useAppVersion } from "../core/appVersion";
import {
  formatPerformanceReport,
  formatStartupMs,
  getStartupSummary,
  startupMarkMs,
  subscribeStartupSummary,
  type StartupSummary,
} from "../core/timings";
import { Button } from "../core/ui";
import { KnownSection, SettingRow } from "./SettingsFrame";
import { copySupportInfo, useOsLabel, writeClipboardText } from "./supportCopy";

function useStartupSummary(): StartupSummary | null {
  const [summary, setSummary] = useState(getStartupSummary);
  useEffect(() => {
    let live = true;
    setSummary(getStartupSummary());
    const stop = subscribeStartupSummary((next) => live && setSummary(next));
    return () => {
      live = false;
      stop();
    };
  }, []);
  return summary;
}

function Value({ ms }: { ms: number | null | undefined }) {
  return <span className="font-mono text-sm tabular-nums">{formatStartupMs(ms)}</span>;
}

export function PerformanceSection() {
  const summary = useStartupSummary();
  const version = useAppVersion();
  const os = useOsLabel();
  const marks = summary?.marks ?? [];

  const copyReport = async () => {
    try {
      await writeClipboardText(formatPerformanceReport(summary));
      toast.success("Performance report copied", {
        description: "Startup timings are ready to paste.",
      });
    } catch {
      toast.error("Could not copy performance report");
    }
  };

  return (
    <KnownSection id="performance">
      {marks.length === 0 && (
        <p className="rounded-lg border border-dashed border-border px-3 py-2 text-sm text-muted-foreground">
          Available after this session&apos;s startup completes.
        </p>
      )}
      <SettingRow
        icon={MonitorCheck}
        label="First usable frame"
        description="Time until the main UI became interactive."
        control={<Value ms={startupMarkMs(summary, "first-usable-frame")} />}
      />
      <SettingRow
        icon={Gauge}
        label="Native setup"
        description="Native shell setup before the webview was ready."
        control={<Value ms={summary?.nativeSetupCompleteMs} />}
      />
      <SettingRow
        icon={Database}
        label="Persistence ready"
        description="Critical settings and downloads finished loading."
        control={<Value ms={startupMarkMs(summary, "persistence-critical-ready")} />}
      />
      <SettingRow
        vertical
        icon={ListOrdered}
        label="All startup marks"
        description="Full mark timeline for this launch."
        control={
          marks.length === 0 ? (
            <p className="text-sm text-muted-foreground">No marks recorded yet.</p>
          ) : (
            <ol className="grid grid-cols-1 gap-x-6 gap-y-1 sm:grid-cols-2">
              {marks.map((mark, index) => (
                <li
                  key={`${mark.name}-${index}`}
                  className="flex justify-between gap-2 font-mono text-xs"
                >
                  <span className="truncate">{mark.name}</span>
                  <span className="tabular-nums">{mark.ms}ms</span>
                </li>
              ))}
            </ol>
          )
        }
      />
      <SettingRow
        vertical
        icon={Share2}
        label="Share timings"
        description="Copy support info (includes Performance) or a performance-only report."
        control={
          <div className="flex flex-wrap gap-2">
            <Button onClick={() => void copySupportInfo(version, os).catch(() => undefined)}>
              <Copy className="h-4 w-4" aria-hidden />
              Copy support info
            </Button>
            <Button onClick={() => void copyReport()}>
              <Clock className="h-4 w-4" aria-hidden />
              Copy performance report
            </Button>
          </div>
        }
      />
    </KnownSection>
  );
}
