// AI connection profiles. The file holds only these records; keys live in the system keyring
// (the Secret Service), stored and removed through the host and never seen again by the page.

import { toast } from "sonner";
import { create } from "zustand";
import { errorText, generateId, removeAiApiKey, saveAiApiKey } from "./commands";
import { addLog } from "./logs";

/** The platform's name for where keys are kept, for texts users read. */
export const CREDENTIAL_STORE_NAME = "Secret Service";

export interface AiProvider {
  id: string;
  name: string;
  short: string;
  uses: string;
}

export const aiProviders: readonly AiProvider[] = [
  { id: "elevenlabs", name: "ElevenLabs", short: "11", uses: "Transcript" },
  { id: "openai", name: "OpenAI", short: "O", uses: "Notes, translate, images" },
  { id: "gemini", name: "Google Gemini", short: "G", uses: "Notes, translate, images" },
  { id: "anthropic", name: "Anthropic", short: "A", uses: "Notes, translate, images" },
  { id: "xai", name: "Grok", short: "x", uses: "Notes, translate, images" },
  { id: "deepseek", name: "DeepSeek", short: "D", uses: "Notes, translate" },
  { id: "qwen", name: "Qwen", short: "Q", uses: "Notes, translate, images" },
  { id: "glm", name: "GLM", short: "Z", uses: "Notes, translate, images" },
  { id: "kimi", name: "Kimi", short: "K", uses: "Notes, translate" },
  { id: "custom", name: "Custom compatible", short: "C", uses: "Advanced setup" },
];

export interface AiProfile {
  id: string;
  provider: string;
  label: string;
  createdAt: number;
  hasSecureKey: boolean;
}

interface AiProfilesState {
  profiles: AiProfile[];
  setProfiles: (profiles: AiProfile[]) => void;
  add: (provider: string, label: string) => string;
  markSaved: (id: string, saved: boolean) => void;
  remove: (id: string) => void;
}

export const useAiProfilesStore = create<AiProfilesState>()((set, get) => ({
  profiles: [],
  setProfiles: (profiles) => set({ profiles }),
  add: (provider, label) => {
    const known = aiProviders.find((item) => item.id === provider);
    if (!known) throw new Error(`Unknown AI provider: ${provider}`);
    const id = generateId();
    const profile: AiProfile = {
      id,
      provider,
      label: label.trim() || known.name,
      createdAt: Date.now(),
      hasSecureKey: false,
    };
    set({ profiles: [...get().profiles, profile] });
    return id;
  },
  markSaved: (id, saved) => {
    if (!get().profiles.some((profile) => profile.id === id)) return;
    set({
      profiles: get().profiles.map((profile) =>
        profile.id === id ? { ...profile, hasSecureKey: saved } : profile,
      ),
    });
  },
  remove: (id) => set({ profiles: get().profiles.filter((profile) => profile.id !== id) }),
}));

export const AI_KEY_HAS_NUL =
  "This API key contains a NUL character, so it was not saved. Copy the key again from your provider and paste it here.";

/**
 * Adds a profile and stores its key in the keyring. A profile only stays when its key was
 * stored: a failed save removes it again. Answers whether the key was saved; every outcome is
 * told to the user with a toast.
 */
export async function saveAiProfileKey(
  provider: string,
  label: string,
  apiKey: string,
): Promise<boolean> {
  const key = apiKey.trim();
  if (key === "") {
    toast.error("Paste an API key or close this panel without saving one.");
    return false;
  }
  // The keyring would keep only the part before it, and no provider's key holds one.
  if (key.includes("\u0000")) {
    toast.error(AI_KEY_HAS_NUL);
    return false;
  }
  const store = useAiProfilesStore.getState();
  let id: string | undefined;
  try {
    id = store.add(provider, label);
    await saveAiApiKey(id, key);
    store.markSaved(id, true);
    toast.success("API key saved securely");
    return true;
  } catch (error) {
    if (id !== undefined) store.remove(id);
    addLog({ level: "error", message: `AI key save failed: ${errorText(error)}` });
    toast.error(error instanceof Error ? error.message : "Could not save the key securely.");
    return false;
  }
}

/**
 * Removes a profile's key from the keyring, then the profile. When the key cannot be removed
 * the profile stays, so the user can try again instead of leaving a key behind unseen.
 */
export async function removeAiProfile(id: string): Promise<boolean> {
  try {
    await removeAiApiKey(id);
  } catch (error) {
    const text = errorText(error);
    addLog({ level: "error", message: `AI key removal failed: ${text}` });
    toast.error(`Could not remove the key: ${text}`);
    return false;
  }
  useAiProfilesStore.getState().remove(id);
  return true;
}
