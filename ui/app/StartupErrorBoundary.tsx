// Replaces the whole page with an error view when rendering fails, so a broken start still
// tells the user what happened and lets them copy the details.

import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: Error | null;
  report: string | null;
}

function buildReport(error: Error): string | null {
  try {
    return JSON.stringify({
      message: error.message,
      stack: error.stack,
      time: new Date().toISOString(),
    });
  } catch {
    return null;
  }
}

export class StartupErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, report: null };

  static getDerivedStateFromError(thrown: unknown): State {
    const error = thrown instanceof Error ? thrown : new Error(String(thrown));
    return { error, report: buildReport(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Render failed", error, info.componentStack);
  }

  private copyReport = () => {
    const report = this.state.report;
    if (report === null) return;
    void navigator.clipboard?.writeText(report).catch(() => undefined);
  };

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <main
        role="alert"
        className="flex h-full flex-col items-center justify-center gap-4 p-8 text-center"
      >
        <h1 className="text-2xl font-semibold">Quorvex failed to start</h1>
        <p className="max-w-xl break-words text-sm text-muted-foreground">{error.message}</p>
        <div className="flex gap-2">
          <button
            type="button"
            className="rounded-md bg-primary px-4 py-2 text-primary-foreground"
            onClick={() => window.location.reload()}
          >
            Reload
          </button>
          <button
            type="button"
            className="rounded-md border border-border px-4 py-2"
            onClick={this.copyReport}
          >
            Copy Error
          </button>
        </div>
      </main>
    );
  }
}
