// AI provider profiles. A profile is a small record in "ai-profiles.json"; its key goes straight
// to the system keyring and never into the front end's state.

import { useState } from "react";
import { KeyRound, Loader2, Plus, ShieldCheck, Trash2, X } from "lucide-react";
import { Button, Input, Select } from "../core/ui";
import {
  CREDENTIAL_STORE_NAME,
  aiProviders,
  removeAiProfile,
  saveAiProfileKey,
  useAiProfilesStore,
} from "../core/aiProfiles";
import { KnownSection } from "./SettingsFrame";

function providerName(id: string): string {
  return aiProviders.find((provider) => provider.id === id)?.name ?? id;
}

function ProfileList() {
  const profiles = useAiProfilesStore((state) => state.profiles);
  const [removing, setRemoving] = useState<string | null>(null);

  const removeProfile = async (id: string) => {
    setRemoving(id);
    try {
      await removeAiProfile(id);
    } finally {
      setRemoving(null);
    }
  };

  if (profiles.length === 0) {
    return (
      <p className="rounded-lg border border-dashed border-border px-3 py-3 text-sm text-muted-foreground">
        No provider has been added. When an AI action is ready, Quorvex will bring you here.
      </p>
    );
  }
  return (
    <ul className="flex flex-col gap-2">
      {profiles.map((profile) => (
        <li
          key={profile.id}
          className="flex items-center justify-between gap-3 rounded-lg border border-border px-3 py-2"
        >
          <div className="min-w-0">
            <div className="truncate text-sm font-medium">{profile.label}</div>
            <div className="text-xs text-muted-foreground">
              {providerName(profile.provider)} · saved securely on this PC
            </div>
          </div>
          <Button
            variant="ghost"
            size="icon"
            aria-label={`Remove ${profile.label}`}
            disabled={removing === profile.id}
            onClick={() => void removeProfile(profile.id)}
          >
            <Trash2 className="h-4 w-4" aria-hidden />
          </Button>
        </li>
      ))}
    </ul>
  );
}

function AddKeyPanel({
  provider,
  setProvider,
  name,
  setName,
  apiKey,
  setApiKey,
  onClose,
}: {
  provider: string;
  setProvider: (value: string) => void;
  name: string;
  setName: (value: string) => void;
  apiKey: string;
  setApiKey: (value: string) => void;
  onClose: () => void;
}) {
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    try {
      // The panel stays open with the same provider, ready for the next key.
      if (await saveAiProfileKey(provider, name, apiKey)) {
        setName("");
        setApiKey("");
      }
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex flex-col gap-3 rounded-lg border border-border bg-muted/40 p-3">
      <div className="flex items-start justify-between gap-3">
        <div className="flex items-start gap-2">
          <KeyRound className="mt-0.5 h-4 w-4 shrink-0 text-primary" aria-hidden />
          <div>
            <div className="text-sm font-semibold">Add a provider key</div>
            <div className="text-xs text-muted-foreground">
              Keep this open while you add as many providers as you want.
            </div>
          </div>
        </div>
        <Button size="sm" variant="ghost" onClick={onClose}>
          <X className="h-3.5 w-3.5" aria-hidden />
          Close
        </Button>
      </div>
      <Select
        label="Provider"
        value={provider}
        onValueChange={setProvider}
        options={aiProviders.map((item) => ({
          value: item.id,
          label: `${item.name} — ${item.uses}`,
        }))}
      />
      <Input
        aria-label="Profile name"
        placeholder="Profile name, for example Personal"
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      <Input
        type="password"
        aria-label="API key"
        placeholder="API key"
        autoComplete="off"
        value={apiKey}
        onChange={(event) => setApiKey(event.target.value)}
      />
      <div className="flex flex-wrap gap-2">
        <Button variant="primary" disabled={saving} onClick={() => void save()}>
          {saving ? (
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
          ) : (
            <ShieldCheck className="h-4 w-4" aria-hidden />
          )}
          Save securely on this PC
        </Button>
        <Button
          onClick={() => {
            setApiKey("");
            setName("");
          }}
        >
          Add another key
        </Button>
      </div>
    </div>
  );
}

export function AiConnectionsSection() {
  const [open, setOpen] = useState(false);
  const [provider, setProvider] = useState("elevenlabs");
  const [name, setName] = useState("");
  const [apiKey, setApiKey] = useState("");

  return (
    <KnownSection id="ai">
      <p className="text-xs text-muted-foreground">
        Keys are stored in the {CREDENTIAL_STORE_NAME}. They are not saved in Quorvex settings,
        backups, or diagnostics.
      </p>
      <div className="flex items-center justify-between gap-3">
        <span className="text-sm font-medium">Provider profiles</span>
        <Button size="sm" onClick={() => setOpen(true)}>
          <Plus className="h-3.5 w-3.5" aria-hidden />
          Add provider
        </Button>
      </div>
      <ProfileList />
      {open && (
        <AddKeyPanel
          provider={provider}
          setProvider={setProvider}
          name={name}
          setName={setName}
          apiKey={apiKey}
          setApiKey={setApiKey}
          onClose={() => setOpen(false)}
        />
      )}
    </KnownSection>
  );
}
