// The Presets screen: the built-in and user presets as cards, the editor, and the user presets
// imported from and exported to one JSON file. Presets change only through the store's actions;
// the saver writes "presets.json".

import { Fragment, useEffect, useMemo, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { toast } from "sonner";
import {
  AlertTriangle,
  Copy,
  Download,
  Loader2,
  Pencil,
  Plus,
  ShieldCheck,
  SlidersHorizontal,
  Trash2,
  Upload,
} from "lucide-react";
import { readTextFile, writeTextFile } from "../core/commands";
import { redactSecretArgs } from "../core/secrets";
import { reportFailure } from "../core/logs";
import { dialog } from "../core/shell";
import { Badge, Button, Card, Dialog, ScreenHeader, Tabs, Tooltip } from "../core/ui";
import {
  PRESET_GROUPS,
  presetGroupOf,
  presetsFromImport,
  sortPresets,
  usePresetsStore,
  type NewPreset,
} from "../engine/presets";
import { describePresetSubtitles } from "../engine/subtitles";
import type { Preset } from "../engine/types";
import { PresetEditorDialog } from "./PresetEditorDialog";
import { useKeptScroll } from "./keptScroll";
import {
  argWord,
  hasOutsideParts,
  newPresetFrom,
  outsideParts,
  presetsFileText,
  riskyPresets,
  signedInPresets,
  withoutOutsideParts,
  type PresetEditorFields,
  type RiskyPreset,
} from "./presetFile";
import { pickedPath } from "./SettingsFrame";
import { writeClipboardText } from "./supportCopy";

const jsonFilter = [{ name: "JSON", extensions: ["json"] }];

function groupLabel(preset: Preset): string {
  const id = presetGroupOf(preset);
  return PRESET_GROUPS.find((group) => group.id === id)?.label ?? id;
}

/**
 * The preset's yt-dlp command as the card shows and copies it, each argument written as a shell
 * reads it: sign-in values stay hidden.
 */
function commandWords(preset: Preset): string[] {
  return ["yt-dlp", ...redactSecretArgs(preset.args).map(argWord)];
}

function PresetCard({ preset, onEdit }: { preset: Preset; onEdit: (preset: Preset) => void }) {
  const subtitles = describePresetSubtitles(preset);
  const template = preset.filenameTemplate?.trim() ? preset.filenameTemplate : "";
  const subtitlesOnly = preset.subtitleOnly === true || preset.subtitleMode === "only";
  const words = commandWords(preset);
  const command = words.join(" ");
  const store = usePresetsStore.getState;
  const outside = useMemo(() => outsideParts(preset), [preset]);
  const outsideText = [
    ...outside.options,
    ...(outside.template === undefined ? [] : [`filename template ${outside.template}`]),
  ].join(", ");

  return (
    <Card className="flex h-full flex-col gap-3" aria-label={preset.name}>
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <h3 className="break-words text-sm font-semibold">{preset.name}</h3>
          <p className="text-xs text-muted-foreground">{preset.description}</p>
        </div>
        {preset.isBuiltIn ? (
          <Badge tone="info" className="shrink-0 whitespace-nowrap">
            <ShieldCheck className="h-3 w-3" aria-hidden />
            Built-in
          </Badge>
        ) : (
          <Badge className="shrink-0">User</Badge>
        )}
      </div>
      <div className="flex flex-wrap gap-1">
        <Badge>{groupLabel(preset)}</Badge>
        {preset.quickEligible !== false && <Badge tone="success">Quick Download</Badge>}
        {subtitlesOnly ? (
          <Badge tone="warning">Subtitles Only</Badge>
        ) : (
          preset.subtitleMode === "on" && <Badge tone="warning">Subtitles</Badge>
        )}
        {subtitles !== "No subtitles" && <Badge>{subtitles}</Badge>}
        {template && <Badge>Filename</Badge>}
        {preset.squareAlbumArt === true && <Badge>Square art</Badge>}
        {hasOutsideParts(outside) && (
          <Tooltip content={`Not on the safe list: ${outsideText}`}>
            <Badge tone="warning">
              <AlertTriangle className="h-3 w-3" aria-hidden />
              Can run programs or write anywhere
            </Badge>
          </Tooltip>
        )}
      </div>
      {template && (
        <Tooltip content={template}>
          <p className="truncate font-mono text-xs text-muted-foreground">{template}</p>
        </Tooltip>
      )}
      <div className="flex items-start gap-2 rounded-md bg-muted px-2 py-1.5">
        <code className="min-w-0 flex-1 font-mono text-xs">
          {/* Each option or value moves to the next line whole (a quoted value breaks only at its
              own blanks, never at a hyphen); only a word longer than the whole line breaks inside. */}
          {words
            .flatMap((token) => token.split(" "))
            .map((word, index) => (
              <Fragment key={index}>
                {index > 0 && " "}
                <span className="inline-block max-w-full break-all">{word}</span>
              </Fragment>
            ))}
        </code>
        <Button
          size="icon"
          variant="ghost"
          className="h-6 w-6"
          aria-label={`Copy command of ${preset.name}`}
          onClick={() => {
            void writeClipboardText(command).catch(() => undefined);
            toast.success("Command copied to clipboard");
          }}
        >
          <Copy className="h-3.5 w-3.5" aria-hidden />
        </Button>
      </div>
      <div className="mt-auto flex flex-wrap gap-2">
        <Button
          size="sm"
          onClick={() => {
            store().duplicatePreset(preset.id);
            toast.success(`Duplicated ${preset.name}`);
          }}
        >
          <Copy className="h-3.5 w-3.5" aria-hidden />
          Duplicate
        </Button>
        {!preset.isBuiltIn && (
          <>
            <Button size="sm" onClick={() => onEdit(preset)}>
              <Pencil className="h-3.5 w-3.5" aria-hidden />
              Edit
            </Button>
            <Button
              size="sm"
              variant="ghost"
              className="text-destructive"
              onClick={() => {
                store().deletePreset(preset.id);
                toast.error(`Deleted ${preset.name}`);
              }}
            >
              <Trash2 className="h-3.5 w-3.5" aria-hidden />
              Delete
            </Button>
          </>
        )}
      </div>
    </Card>
  );
}

/** One column, two from 48rem of window width, three from 80rem. */
function useGridColumns(): number {
  const columnsFor = (width: number) => (width >= 1280 ? 3 : width >= 768 ? 2 : 1);
  const [columns, setColumns] = useState(() => columnsFor(window.innerWidth));
  useEffect(() => {
    const update = () => setColumns(columnsFor(window.innerWidth));
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return columns;
}

/**
 * The cards of one tab. Only the rows in view (and a few beyond) are drawn, so an imported file
 * of thousands of presets leaves the screen as quick as a dozen.
 */
function PresetGrid({ presets, onEdit }: { presets: Preset[]; onEdit: (p: Preset) => void }) {
  const columns = useGridColumns();
  const { ref, onScroll } = useKeptScroll<HTMLDivElement>();
  const rows = Math.ceil(presets.length / columns);
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => ref.current,
    estimateSize: () => 230,
    overscan: 3,
    initialRect: { width: 0, height: 800 },
  });
  return (
    <div ref={ref} onScroll={onScroll} className="h-full overflow-y-auto pb-6 pr-1 pt-4">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.key}
            data-index={row.index}
            ref={virtualizer.measureElement}
            className="absolute left-0 top-0 grid w-full gap-4 pb-4"
            style={{
              transform: `translateY(${row.start}px)`,
              gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            }}
          >
            {presets.slice(row.index * columns, row.index * columns + columns).map((preset) => (
              <PresetCard key={preset.id} preset={preset} onEdit={onEdit} />
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

function NoUserPresets({ onCreate }: { onCreate: () => void }) {
  return (
    <div className="flex flex-col items-center gap-2 py-16 text-center">
      <SlidersHorizontal className="h-10 w-10 text-muted-foreground" aria-hidden />
      <h3 className="text-base font-semibold">No custom presets yet</h3>
      <p className="text-sm text-muted-foreground">
        Create your own presets to save specific download settings.
      </p>
      <Button variant="primary" className="mt-2" onClick={onCreate}>
        <Plus className="h-4 w-4" aria-hidden />
        Create your first preset
      </Button>
    </div>
  );
}

/** Presets, each with the parts of it a warning names. */
function NamedParts({ label, presets }: { label: string; presets: RiskyPreset[] }) {
  return (
    <ul className="flex flex-col gap-2 text-sm" aria-label={label}>
      {presets.map((preset, index) => (
        <li key={index} className="rounded-md border border-border px-3 py-2">
          <div className="font-medium">{preset.name}</div>
          <div className="flex flex-wrap gap-1 pt-1">
            {preset.options.map((option) => (
              <code
                key={option}
                className="break-all rounded bg-muted px-1.5 py-0.5 font-mono text-xs"
              >
                {option}
              </code>
            ))}
            {preset.template !== undefined && (
              <code className="break-all rounded bg-muted px-1.5 py-0.5 font-mono text-xs">
                Filename template {preset.template}
              </code>
            )}
          </div>
        </li>
      ))}
    </ul>
  );
}

type ImportChoice = "cancel" | "strip" | "keep";

/**
 * Asks before presets with parts off the safe list come in. The choice Enter takes imports them
 * without those parts; keeping them takes a click of its own.
 */
function RiskyImportDialog({
  risky,
  onAnswer,
}: {
  risky: RiskyPreset[];
  onAnswer: (choice: ImportChoice) => void;
}) {
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onAnswer("cancel")}
      title={
        <span className="flex items-center gap-2">
          <AlertTriangle className="h-4 w-4 text-amber-500" aria-hidden />
          Import presets that can run programs?
        </span>
      }
      description="These parts of the presets can run programs or write files outside the download folder. The presets are imported without them unless you keep them; keep them only if you trust where the file came from."
      footer={
        <>
          {/* Enter imports the presets without the parts named above. */}
          <Button onClick={() => onAnswer("cancel")}>Cancel</Button>
          <Button variant="destructive" onClick={() => onAnswer("keep")}>
            Keep them
          </Button>
          <Button variant="primary" data-autofocus onClick={() => onAnswer("strip")}>
            Import without them
          </Button>
        </>
      }
    >
      <NamedParts label="Parts not on the safe list" presets={risky} />
    </Dialog>
  );
}

/**
 * Asks before an export writes sign-in values into the file, which holds them as typed. The
 * choice Enter takes writes nothing.
 */
function SignInExportDialog({
  signedIn,
  onAnswer,
}: {
  signedIn: RiskyPreset[];
  onAnswer: (exportAnyway: boolean) => void;
}) {
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onAnswer(false)}
      title={
        <span className="flex items-center gap-2">
          <AlertTriangle className="h-4 w-4 text-amber-500" aria-hidden />
          Export sign-in values?
        </span>
      }
      description="These presets hold passwords, keys, cookies or other sign-in values. The file will hold them in plain text, so anyone who gets it can sign in with them. Export only if you keep the file to yourself."
      footer={
        <>
          <Button data-autofocus onClick={() => onAnswer(false)}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={() => onAnswer(true)}>
            Export anyway
          </Button>
        </>
      }
    >
      <NamedParts label="Sign-in values in the file" presets={signedIn} />
    </Dialog>
  );
}

type Confirmation = { risky: RiskyPreset[]; answer: (choice: ImportChoice) => void };
type ExportConfirmation = { signedIn: RiskyPreset[]; answer: (exportAnyway: boolean) => void };

function usePresetFile() {
  const [importing, setImporting] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [exportConfirmation, setExportConfirmation] = useState<ExportConfirmation | null>(null);

  /** The presets to add: as they are, without their parts off the safe list, or none. */
  const confirmRisky = (incoming: NewPreset[]): Promise<NewPreset[] | null> => {
    const risky = riskyPresets(incoming);
    if (risky.length === 0) return Promise.resolve(incoming);
    return new Promise((resolve) =>
      setConfirmation({
        risky,
        answer: (choice) => {
          setConfirmation(null);
          if (choice === "cancel") resolve(null);
          else resolve(choice === "keep" ? incoming : incoming.map(withoutOutsideParts));
        },
      }),
    );
  };

  const importPresets = async () => {
    setImporting(true);
    try {
      const path = pickedPath(
        await dialog.open({ directory: false, multiple: false, filters: jsonFilter }),
      );
      if (!path) return;
      const parsed: unknown = JSON.parse(await readTextFile(path));
      if (!Array.isArray(parsed)) return;
      const incoming = await confirmRisky(presetsFromImport(parsed));
      if (!incoming) return;
      const { addPreset } = usePresetsStore.getState();
      for (const preset of incoming) addPreset({ ...preset, isBuiltIn: false });
      toast.success(`Imported ${incoming.length} presets`);
    } catch (error) {
      reportFailure(error, "Presets import failed: ", "Import failed: ");
    } finally {
      setImporting(false);
    }
  };

  /** Whether the export goes on: at once when the file holds no sign-in value. */
  const confirmSignIn = (presets: readonly Preset[]): Promise<boolean> => {
    const signedIn = signedInPresets(presets);
    if (signedIn.length === 0) return Promise.resolve(true);
    return new Promise((resolve) =>
      setExportConfirmation({
        signedIn,
        answer: (exportAnyway) => {
          setExportConfirmation(null);
          resolve(exportAnyway);
        },
      }),
    );
  };

  const exportPresets = async () => {
    setExporting(true);
    try {
      const mine = sortPresets(usePresetsStore.getState().presets.filter((p) => !p.isBuiltIn));
      if (!(await confirmSignIn(mine))) return;
      const contents = presetsFileText(mine);
      const path = await dialog.save({ defaultPath: "presets.json", filters: jsonFilter });
      if (!path) return;
      await writeTextFile(path, contents);
      toast.success("Presets exported successfully");
    } catch (error) {
      reportFailure(error, "Presets export failed: ", "Export failed: ");
    } finally {
      setExporting(false);
    }
  };

  return {
    importing,
    exporting,
    confirmation,
    exportConfirmation,
    importPresets,
    exportPresets,
  };
}

type EditorState = { open: false } | { open: true; preset?: Preset };

export default function PresetsScreen() {
  const presets = usePresetsStore((state) => state.presets);
  const [tab, setTab] = useState("all");
  const [editor, setEditor] = useState<EditorState>({ open: false });
  const file = usePresetFile();

  const sorted = useMemo(() => sortPresets(presets), [presets]);
  const builtIn = useMemo(() => sorted.filter((p) => p.isBuiltIn), [sorted]);
  const mine = useMemo(() => sorted.filter((p) => !p.isBuiltIn), [sorted]);

  const openEditor = (preset?: Preset) => setEditor({ open: true, preset });
  const edit = (preset: Preset) => openEditor(preset);

  const save = (fields: PresetEditorFields) => {
    const store = usePresetsStore.getState();
    if (editor.open && editor.preset) {
      store.updatePreset(editor.preset.id, fields);
      toast.success("Preset updated");
    } else {
      store.addPreset(newPresetFrom(fields));
      toast.success("Preset created");
    }
    setEditor({ open: false });
  };

  return (
    <div className="flex h-full flex-col px-6 pt-5">
      <ScreenHeader
        title="Presets"
        subtitle="Configure and manage your custom download profiles."
        actions={
          <>
            <Button disabled={file.importing} onClick={() => void file.importPresets()}>
              {file.importing ? (
                <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
              ) : (
                <Upload className="h-4 w-4" aria-hidden />
              )}
              {file.importing ? "Importing..." : "Import"}
            </Button>
            <Button disabled={file.exporting} onClick={() => void file.exportPresets()}>
              {file.exporting ? (
                <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
              ) : (
                <Download className="h-4 w-4" aria-hidden />
              )}
              {file.exporting ? "Exporting..." : "Export"}
            </Button>
            <Button variant="primary" onClick={() => openEditor()}>
              <Plus className="h-4 w-4" aria-hidden />
              Create Preset
            </Button>
          </>
        }
      />
      <Tabs
        label="Preset lists"
        value={tab}
        onValueChange={setTab}
        className="mt-4 flex min-h-0 flex-1 flex-col"
        contentClassName="min-h-0 flex-1"
        tabs={[
          {
            value: "all",
            label: "All Presets",
            content: <PresetGrid presets={sorted} onEdit={edit} />,
          },
          {
            value: "builtin",
            label: "Built-in",
            content: <PresetGrid presets={builtIn} onEdit={edit} />,
          },
          {
            value: "mine",
            label: "My Presets",
            content:
              mine.length === 0 ? (
                <NoUserPresets onCreate={() => openEditor()} />
              ) : (
                <PresetGrid presets={mine} onEdit={edit} />
              ),
          },
        ]}
      />
      <PresetEditorDialog
        open={editor.open}
        preset={editor.open ? editor.preset : undefined}
        onCancel={() => setEditor({ open: false })}
        onSave={save}
      />
      {file.confirmation && (
        <RiskyImportDialog risky={file.confirmation.risky} onAnswer={file.confirmation.answer} />
      )}
      {file.exportConfirmation && (
        <SignInExportDialog
          signedIn={file.exportConfirmation.signedIn}
          onAnswer={file.exportConfirmation.answer}
        />
      )}
    </div>
  );
}
