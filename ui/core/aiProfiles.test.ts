import { toast } from "sonner";
import { setTransport } from "./bridge";
import { useLogsStore } from "./logs";
import { resetStores } from "../test/stores";
import {
  AI_KEY_HAS_NUL,
  removeAiProfile,
  saveAiProfileKey,
  useAiProfilesStore,
} from "./aiProfiles";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

let calls: { cmd: string; args: Record<string, unknown> }[];

function keyring(answer: (cmd: string) => unknown) {
  calls = [];
  setTransport(async (cmd, args) => {
    calls.push({ cmd, args });
    return answer(cmd);
  });
}

function logged(): string[] {
  return useLogsStore.getState().logs.map((entry) => `${entry.level}: ${entry.message}`);
}

beforeEach(() => {
  resetStores(useAiProfilesStore, useLogsStore);
  vi.mocked(toast.error).mockClear();
  vi.mocked(toast.success).mockClear();
});
afterEach(() => setTransport(null));

describe("saveAiProfileKey", () => {
  it("adds the profile, stores the trimmed key and marks it saved", async () => {
    keyring(() => null);
    expect(await saveAiProfileKey("xai", "  ", "  sk-123 ")).toBe(true);
    const [profile] = useAiProfilesStore.getState().profiles;
    expect(profile).toMatchObject({ provider: "xai", label: "Grok", hasSecureKey: true });
    expect(calls).toEqual([
      { cmd: "save_ai_api_key", args: { profileId: profile.id, apiKey: "sk-123" } },
    ]);
    expect(toast.success).toHaveBeenCalledWith("API key saved securely");
    expect(JSON.stringify(useAiProfilesStore.getState())).not.toContain("sk-123");
  });

  it("refuses a blank key before adding anything", async () => {
    keyring(() => null);
    expect(await saveAiProfileKey("openai", "Work", " \t ")).toBe(false);
    expect(calls).toEqual([]);
    expect(useAiProfilesStore.getState().profiles).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith(
      "Paste an API key or close this panel without saving one.",
    );
  });

  it("refuses a key holding a NUL character before adding anything, and says why", async () => {
    keyring(() => null);
    expect(await saveAiProfileKey("openai", "Work", "sk-abc\u0000def")).toBe(false);
    expect(calls).toEqual([]);
    expect(useAiProfilesStore.getState().profiles).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith(AI_KEY_HAS_NUL);
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("removes the profile again when the keyring refuses the key, and logs the cause", async () => {
    keyring(() => Promise.reject("Could not save API key securely: the keyring is locked"));
    expect(await saveAiProfileKey("openai", "Work", "sk-123")).toBe(false);
    expect(useAiProfilesStore.getState().profiles).toEqual([]);
    expect(toast.error).toHaveBeenCalledWith("Could not save the key securely.");
    expect(logged()).toEqual([
      "error: AI key save failed: Could not save API key securely: the keyring is locked",
    ]);
    expect(logged().join()).not.toContain("sk-123");
  });
});

describe("removeAiProfile", () => {
  it("removes the key, then the profile", async () => {
    keyring(() => null);
    const id = useAiProfilesStore.getState().add("gemini", "Home");
    expect(await removeAiProfile(id)).toBe(true);
    expect(calls).toEqual([{ cmd: "remove_ai_api_key", args: { profileId: id } }]);
    expect(useAiProfilesStore.getState().profiles).toEqual([]);
  });

  it("keeps the profile when the key cannot be removed, and says so", async () => {
    keyring(() => Promise.reject("Secret Service is unavailable: no keyring daemon"));
    const id = useAiProfilesStore.getState().add("gemini", "Home");
    expect(await removeAiProfile(id)).toBe(false);
    expect(useAiProfilesStore.getState().profiles.map((profile) => profile.id)).toEqual([id]);
    expect(toast.error).toHaveBeenCalledWith(
      "Could not remove the key: Secret Service is unavailable: no keyring daemon",
    );
    expect(logged()).toEqual([
      "error: AI key removal failed: Secret Service is unavailable: no keyring daemon",
    ]);
  });
});
