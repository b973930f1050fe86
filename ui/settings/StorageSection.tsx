// Where downloads go, and what is kept beside a download. The temporary folder is stored and
// shown, and goes into the support ZIP, but downloads never use it: a download keeps its partial
// files in a folder of its own inside its download folder, and the row says so.

import { Copy, Folder, FolderOpen, Grid3x3, History } from "lucide-react";
import { toast } from "sonner";
import { dialog } from "../core/shell";
import { unusableFolderReason } from "../engine/outputTemplate";
import { Button, Input } from "../core/ui";
import { KnownSection, SettingRow, SwitchRow, pickedPath, useSettingsDraft } from "./SettingsFrame";

function FolderField({
  settingKey,
  label,
  placeholder,
}: {
  settingKey: "defaultDownloadDir" | "tempDir";
  label: string;
  placeholder: string;
}) {
  const { draft, updateDraft } = useSettingsDraft();
  const browse = async () => {
    const picked = pickedPath(await dialog.open({ directory: true, multiple: false }));
    if (!picked) return;
    const unusable = settingKey === "defaultDownloadDir" ? unusableFolderReason(picked) : undefined;
    if (unusable) toast.error(unusable);
    else updateDraft(settingKey, picked);
  };
  return (
    <div className="flex gap-2">
      <Input
        readOnly
        aria-label={label}
        value={draft[settingKey]}
        placeholder={placeholder}
        className="font-mono text-xs"
      />
      <Button onClick={() => void browse().catch(() => undefined)}>
        <FolderOpen className="h-4 w-4" aria-hidden />
        Browse
      </Button>
    </div>
  );
}

export function StorageSection() {
  return (
    <KnownSection id="storage">
      <SettingRow
        vertical
        icon={Folder}
        label="Download Directory"
        description="Where completed downloads are saved by default."
        control={
          <FolderField
            settingKey="defaultDownloadDir"
            label="Download Directory"
            placeholder="Select a folder..."
          />
        }
      />
      <SettingRow
        vertical
        icon={Folder}
        label="Temporary Directory"
        description="Not used for downloads: each keeps its partial files in a folder of its own inside its download folder until it finishes or is removed."
        control={
          <FolderField
            settingKey="tempDir"
            label="Temporary Directory"
            placeholder="System default"
          />
        }
      />
      <SwitchRow
        icon={History}
        settingKey="skipDownloadedBefore"
        label="Avoid downloading the same video twice"
        description="Remember finished links so Quorvex can skip a video you already downloaded. Usually leave this on."
      />
      <SwitchRow
        icon={Copy}
        settingKey="saveMetadataFiles"
        label="Save video details"
        description="Keep the title, description, thumbnail, and other details beside your download when available."
      />
      <SwitchRow
        icon={Grid3x3}
        settingKey="generateThumbnailContactSheets"
        label="Create video preview sheets"
        description="Make a small 3×3 image preview for videos when FFmpeg is available."
      />
    </KnownSection>
  );
}
