// The choices a follow is made with, shared by the Library screen's form and the edit dialog.

import { Select } from "../core/ui";
import { usePresetsStore } from "../engine/presets";
import { hoursText, INTERVAL_CHOICES, ITEMS_CHOICES, type FollowChoices } from "./follows";
import { useLibraryStore } from "./libraryStore";

const NONE = "__none__";

export function FollowChoiceFields({
  choices,
  onChange,
}: {
  choices: FollowChoices;
  onChange: (patch: Partial<FollowChoices>) => void;
}) {
  const collections = useLibraryStore((state) => state.collections);
  const presets = usePresetsStore((state) => state.presets);
  return (
    <div className="grid gap-2 sm:grid-cols-2 lg:grid-cols-3">
      <Select
        label="First check"
        placeholder="First check"
        value={choices.firstRunMode}
        onValueChange={(value) =>
          onChange({ firstRunMode: value as FollowChoices["firstRunMode"] })
        }
        options={[
          { value: "future-only", label: "Only future uploads" },
          { value: "backlog", label: "Include existing uploads" },
        ]}
      />
      <Select
        label="Check interval"
        placeholder="Check interval"
        value={String(choices.intervalHours)}
        onValueChange={(value) => onChange({ intervalHours: Number(value) })}
        options={INTERVAL_CHOICES.map((hours) => ({
          value: String(hours),
          label: `${hoursText(hours)}${hours === 6 ? " — recommended" : ""}`,
        }))}
      />
      <Select
        label="New upload action"
        placeholder="New upload action"
        value={choices.deliveryMode}
        onValueChange={(value) =>
          onChange({ deliveryMode: value as FollowChoices["deliveryMode"] })
        }
        options={[
          { value: "queue", label: "Queue new uploads" },
          { value: "start", label: "Start new uploads" },
        ]}
      />
      <Select
        label="Folder"
        value={choices.collectionId ?? NONE}
        onValueChange={(value) => onChange({ collectionId: value === NONE ? undefined : value })}
        options={[
          { value: NONE, label: "Save into folder (optional)" },
          ...[...collections]
            .sort((a, b) => String(a.name).localeCompare(String(b.name)))
            .map((collection) => ({ value: collection.id, label: collection.name })),
        ]}
      />
      <Select
        label="Preset"
        value={choices.presetId ?? NONE}
        onValueChange={(value) => onChange({ presetId: value === NONE ? undefined : value })}
        options={[
          { value: NONE, label: "Use preset (optional)" },
          ...[...presets]
            .sort((a, b) => a.name.localeCompare(b.name))
            .map((preset) => ({ value: preset.id, label: preset.name })),
        ]}
      />
      <Select
        label="New items per check"
        placeholder="New items per check"
        value={String(choices.maxItemsPerCheck)}
        onValueChange={(value) => onChange({ maxItemsPerCheck: Number(value) })}
        options={ITEMS_CHOICES.map((count) => ({
          value: String(count),
          label: `Up to ${count} new items`,
        }))}
      />
    </div>
  );
}
