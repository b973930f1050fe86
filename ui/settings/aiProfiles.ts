// AI connection profiles. The file holds only these records; keys live in the system keyring.

import { create } from "zustand";
import { generateId } from "../core/commands";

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
