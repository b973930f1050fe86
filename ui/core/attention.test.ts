// @vitest-environment jsdom (how to notify depends on the page's visibility and focus)
import { toast } from "sonner";
import { setTransport } from "./bridge";
import { useNavigationStore } from "./navigation";
import { defaultSettings, useSettingsStore } from "./settings";
import { useLogsStore } from "./logs";
import {
  attentionActionLabel,
  buildAttentionLink,
  openAttentionTarget,
  parseAttentionLink,
  useAttentionStore,
  type AttentionRequest,
} from "./attention";
import { notify } from "./notify";
import { SECRET_LINK_CASES } from "../test/secretLinks";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));

const query = (text: string) => new URLSearchParams(text);

describe("attention links", () => {
  it.each([
    ["screen=library&reason=x", undefined],
    ["screen=tools&reason=%20%20", undefined],
    ["reason=x", undefined],
    [
      "screen=tools&reason=x&targetType=folder&targetId=abc",
      { screen: "tools", reason: "x", targetId: "abc" },
    ],
    [
      "screen=downloads&reason=r&targetType=job&targetId=%20&section=old&actionLabel=",
      { screen: "downloads", reason: "r", targetType: "job" },
    ],
    [
      "screen=logs&reason=a&reason=b&section=live",
      { screen: "logs", reason: "a", section: "live" },
    ],
  ])("parses %j", (text, expected) => {
    expect(parseAttentionLink(query(text))).toEqual(expected);
  });

  it("round-trips a target through a link, encoding blanks and ampersands", () => {
    const target: AttentionRequest = {
      screen: "downloads",
      reason: "done & dusted now",
      targetType: "job",
      targetId: "id-1",
      section: "recent",
    };
    const link = buildAttentionLink({ ...target, actionLabel: attentionActionLabel(target) });
    expect(link).toBe(
      "quorvex://attention?screen=downloads&reason=done+%26+dusted+now&targetType=job&targetId=id-1&section=recent&actionLabel=Show+Download",
    );
    expect(parseAttentionLink(new URL(link).searchParams)).toEqual({
      ...target,
      actionLabel: "Show Download",
    });
  });

  it.each([
    [{ screen: "downloads", reason: "r", actionLabel: "" }, "Show Download"],
    [{ screen: "logs", reason: "r" }, "Open"],
    [{ screen: "tools", reason: "r" }, "Open Tools"],
    [{ screen: "settings", reason: "r", targetId: "about" }, "Open About"],
    [{ screen: "settings", reason: "r" }, "Open Settings"],
    [{ screen: "logs", reason: "r", actionLabel: "Look" }, "Look"],
  ] as [AttentionRequest, string][])("labels %j as %j", (target, label) => {
    expect(attentionActionLabel(target)).toBe(label);
  });

  it("clears a target only for its own token or without one", () => {
    const store = useAttentionStore.getState();
    const first = store.setTarget({ screen: "tools", reason: "a" });
    const second = store.setTarget({ screen: "tools", reason: "b" });
    expect(second.token).toBe(first.token + 1);
    store.clearTarget(first.token);
    expect(useAttentionStore.getState().target?.reason).toBe("b");
    store.clearTarget();
    expect(useAttentionStore.getState().target).toBeNull();
  });

  it("opens a target on its screen with its derived label", async () => {
    await openAttentionTarget({ screen: "tools", reason: "tool-update-finished" });
    expect(useNavigationStore.getState().currentScreen).toBe("tools");
    expect(useAttentionStore.getState().target).toMatchObject({
      reason: "tool-update-finished",
      actionLabel: "Open Tools",
    });
  });
});

describe("notify", () => {
  let calls: { cmd: string; args: Record<string, unknown> }[];
  let windowVisible: boolean;
  let toastFails: boolean;

  function pageState(visible: boolean, focused: boolean) {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue(visible ? "visible" : "hidden");
    vi.spyOn(document, "hasFocus").mockReturnValue(focused);
  }

  beforeEach(() => {
    calls = [];
    windowVisible = true;
    toastFails = false;
    setTransport(async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === "is_main_window_visible") return windowVisible;
      if (cmd === "send_native_windows_toast" && toastFails)
        throw "Desktop notifications are unavailable";
      return null;
    });
    useSettingsStore.getState().setSettings({ ...defaultSettings });
    vi.mocked(toast.info).mockClear();
    vi.mocked(toast.success).mockClear();
  });

  afterEach(() => {
    setTransport(null);
    vi.restoreAllMocks();
  });

  const nativeToasts = () => calls.filter((call) => call.cmd === "send_native_windows_toast");

  it("shows an in-app toast in a visible, focused page even with notifications off", async () => {
    pageState(true, true);
    useSettingsStore.getState().updateSettings({ notifications: false });
    await notify("Download Finished", "clip.mp4", "success", {
      screen: "downloads",
      reason: "download-finished",
    });
    expect(toast.success).toHaveBeenCalledWith(
      "Download Finished",
      expect.objectContaining({
        description: "clip.mp4",
        action: expect.objectContaining({ label: "Show Download" }),
      }),
    );
    expect(nativeToasts()).toEqual([]);
  });

  it("shows nothing at all while hidden with notifications off", async () => {
    pageState(false, false);
    windowVisible = false;
    useSettingsStore.getState().updateSettings({ notifications: false });
    await notify("t", "b");
    expect(nativeToasts()).toEqual([]);
    expect(toast.info).not.toHaveBeenCalled();
  });

  it("sends a desktop notification when another application has the focus", async () => {
    pageState(true, false);
    await notify("Title", "Body", "info", { screen: "tools", reason: "r" });
    expect(nativeToasts().map((call) => call.args.payload)).toEqual([
      {
        title: "Title",
        body: "Body",
        launch: "quorvex://attention?screen=tools&reason=r&actionLabel=Open+Tools",
      },
    ]);
    expect(toast.info).not.toHaveBeenCalled();
  });

  // A notification leaves the app for the desktop's notification server, and a toast stands on the
  // screen: a download named by its link names it without its sign-ins in both.
  it.each(SECRET_LINK_CASES)(
    "names a link that signs in without them: %s",
    async (_f, link, shown) => {
      pageState(true, false);
      await notify(`Finished ${link}`, `${link} has been downloaded.`, "success");
      pageState(true, true);
      await notify(`Finished ${link}`, `${link} has been downloaded.`, "success");
      expect(nativeToasts()[0].args.payload).toEqual({
        title: `Finished ${shown}`,
        body: `${shown} has been downloaded.`,
      });
      expect(toast.success).toHaveBeenCalledWith(`Finished ${shown}`, {
        description: `${shown} has been downloaded.`,
      });
    },
  );

  it("logs a failed desktop notification as a warning and never throws", async () => {
    pageState(false, false);
    toastFails = true;
    await expect(notify("Title", "Body")).resolves.toBeUndefined();
    expect(useLogsStore.getState().logs.at(-1)).toMatchObject({
      level: "warn",
      message: "Desktop notification failed: Desktop notifications are unavailable",
    });
  });
});
