// The editor of one preset: it starts from the preset (or from nothing for a new one) and hands
// its fields back on "Save Changes". It saves no arguments that could not run: an option left
// without its value would take the app's own next option for it.

import { useState, type ReactNode } from "react";
import { presetArgsProblem } from "../engine/presetArgs";
import { PRESET_GROUPS } from "../engine/presets";
import type { Preset } from "../engine/types";
import { Button, Dialog, Input, Select, Switch } from "../core/ui";
import {
  editorFields,
  editorStartValues,
  splitArgs,
  type PresetEditorFields,
  type PresetEditorForm,
} from "./presetFile";

const templateTokens = [
  { label: "Title", token: "%(title)s" },
  { label: "Date", token: "%(upload_date)s" },
  { label: "ID", token: "%(id)s" },
  { label: "Uploader", token: "%(uploader)s" },
];

function Field({
  label,
  htmlFor,
  tag,
  children,
}: {
  label: string;
  htmlFor?: string;
  tag?: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={htmlFor} className="flex items-center gap-2 text-sm font-medium">
        {label}
        {tag && (
          <span className="rounded bg-muted px-1.5 text-[10px] font-normal uppercase text-muted-foreground">
            {tag}
          </span>
        )}
      </label>
      {children}
    </div>
  );
}

function SwitchField({
  label,
  note,
  checked,
  onChange,
}: {
  label: string;
  note: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <div className="flex items-center justify-between gap-3 rounded-md border border-border px-3 py-2">
      <div>
        <div className="text-sm font-medium">{label}</div>
        <div className="text-xs text-muted-foreground">{note}</div>
      </div>
      <Switch label={label} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}

function EditorBody({
  preset,
  onCancel,
  onSave,
}: {
  preset?: Preset;
  onCancel: () => void;
  onSave: (fields: PresetEditorFields) => void;
}) {
  const [form, setForm] = useState<PresetEditorForm>(() => editorStartValues(preset));
  const set = <K extends keyof PresetEditorForm>(key: K, value: PresetEditorForm[K]) =>
    setForm((current) => ({ ...current, [key]: value }));
  const argsProblem = presetArgsProblem(splitArgs(form.args));
  const save = () => {
    if (!argsProblem) onSave(editorFields(form));
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onCancel()}
      title={preset ? "Edit Preset" : "New Preset"}
      description="Configure your custom yt-dlp arguments here."
      className="max-w-xl"
      onConfirm={save}
      footer={
        <>
          <Button onClick={onCancel}>Cancel</Button>
          <Button variant="primary" disabled={argsProblem !== undefined} onClick={save}>
            Save Changes
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <Field label="Name" htmlFor="preset-name">
          <Input
            id="preset-name"
            placeholder="My Custom Preset"
            value={form.name}
            onChange={(event) => set("name", event.target.value)}
          />
        </Field>
        <Field label="Description" htmlFor="preset-description">
          <Input
            id="preset-description"
            placeholder="Extract audio as FLAC..."
            value={form.description}
            onChange={(event) => set("description", event.target.value)}
          />
        </Field>
        <Field label="Group">
          <Select
            label="Group"
            placeholder="Preset group"
            value={form.group}
            onValueChange={(value) => set("group", value)}
            options={PRESET_GROUPS.map((group) => ({ value: group.id, label: group.label }))}
          />
        </Field>
        <Field label="Arguments (yt-dlp flags)" htmlFor="preset-args">
          <Input
            id="preset-args"
            className="font-mono text-xs"
            placeholder="-f bestvideo+bestaudio --merge-output-format mp4"
            value={form.args}
            onChange={(event) => set("args", event.target.value)}
            aria-invalid={argsProblem !== undefined}
            aria-describedby={argsProblem ? "preset-args-problem" : undefined}
          />
          {argsProblem && (
            <p id="preset-args-problem" className="text-xs text-destructive">
              {argsProblem}
            </p>
          )}
        </Field>
        <Field label="Filename Template" tag="Optional" htmlFor="preset-template">
          <Input
            id="preset-template"
            className="font-mono text-xs"
            placeholder="%(title)s [%(id)s].%(ext)s"
            value={form.filenameTemplate}
            onChange={(event) => set("filenameTemplate", event.target.value)}
          />
          <div className="flex flex-wrap gap-1">
            {templateTokens.map(({ label, token }) => (
              <Button
                key={token}
                size="sm"
                onClick={() => set("filenameTemplate", form.filenameTemplate + token)}
              >
                {label}
              </Button>
            ))}
          </div>
          <p className="text-xs text-muted-foreground">
            Used when a download does not set its own filename. Quorvex adds{" "}
            <code className="font-mono">.%(ext)s</code> if you leave it out.
          </p>
        </Field>
        <SwitchField
          label="Show in quick download"
          note="Makes this preset available in tray and quick-download flows."
          checked={form.quickEligible}
          onChange={(checked) => set("quickEligible", checked)}
        />
        <SwitchField
          label="Square album art (1:1)"
          note="For audio presets: crop and embed the thumbnail as square cover art."
          checked={form.squareAlbumArt}
          onChange={(checked) => set("squareAlbumArt", checked)}
        />
        <fieldset className="flex flex-col gap-3 rounded-md border border-border p-3">
          <legend className="px-1 text-sm font-medium">Subtitle defaults</legend>
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
            <Field label="Mode">
              <Select
                label="Mode"
                placeholder="Subtitle mode"
                value={form.subtitleMode}
                onValueChange={(value) =>
                  set("subtitleMode", value as PresetEditorForm["subtitleMode"])
                }
                options={[
                  { value: "off", label: "Off" },
                  { value: "on", label: "Video + sidecar subtitles" },
                  { value: "only", label: "Subtitles only" },
                ]}
              />
            </Field>
            <Field label="Source">
              <Select
                label="Source"
                placeholder="Subtitle source"
                value={form.subtitleSourcePolicy}
                onValueChange={(value) =>
                  set("subtitleSourcePolicy", value as PresetEditorForm["subtitleSourcePolicy"])
                }
                options={[
                  { value: "manual-then-auto", label: "Manual, then auto" },
                  { value: "manual", label: "Manual only" },
                  { value: "auto", label: "Auto only" },
                ]}
              />
            </Field>
            <Field label="Language Mode">
              <Select
                label="Language Mode"
                placeholder="Language mode"
                value={form.subtitleLanguageMode}
                onValueChange={(value) =>
                  set("subtitleLanguageMode", value as PresetEditorForm["subtitleLanguageMode"])
                }
                options={[
                  { value: "preferred", label: "Preferred languages" },
                  { value: "all", label: "All available" },
                  { value: "custom", label: "Custom" },
                ]}
              />
            </Field>
            <Field label="Format">
              <Select
                label="Format"
                placeholder="Subtitle format"
                value={form.subtitleFormat}
                onValueChange={(value) =>
                  set("subtitleFormat", value as PresetEditorForm["subtitleFormat"])
                }
                options={[
                  { value: "original", label: "Original" },
                  { value: "srt", label: "SRT" },
                  { value: "vtt", label: "VTT" },
                ]}
              />
            </Field>
          </div>
          {form.subtitleLanguageMode === "custom" && (
            <Field label="Custom Languages" htmlFor="preset-languages">
              <Input
                id="preset-languages"
                className="font-mono text-xs"
                placeholder="en.*, en, ur, ar"
                value={form.subtitleLanguages}
                onChange={(event) => set("subtitleLanguages", event.target.value)}
              />
            </Field>
          )}
        </fieldset>
      </div>
    </Dialog>
  );
}

/** Mounted only while open, so every opening starts from the preset's values. */
export function PresetEditorDialog({
  open,
  preset,
  onCancel,
  onSave,
}: {
  open: boolean;
  preset?: Preset;
  onCancel: () => void;
  onSave: (fields: PresetEditorFields) => void;
}) {
  if (!open) return null;
  return <EditorBody preset={preset} onCancel={onCancel} onSave={onSave} />;
}
