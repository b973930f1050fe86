import fs from "node:fs";
import path from "node:path";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MotionGlobalConfig } from "motion/react";
import { toast } from "sonner";
import { installGestureClipboard } from "../test/clipboard";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { giveElementsSize } from "../test/layout";
import { ARGUMENT_SHAPES } from "../test/presetShapes";
import { SECRET_PRESETS } from "../test/secretPresets";
import { resetStores } from "../test/stores";
import { resetAppPathsForTest } from "../core/commands";
import { useLogsStore } from "../core/logs";
import { builtInPresets, usePresetsStore } from "../engine/presets";
import PresetsScreen from "./PresetsScreen";
import { outsideParts } from "./presetFile";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn(), info: vi.fn() } }));
MotionGlobalConfig.skipAnimations = true;

let host: FakeHost;

const userPresets = () => usePresetsStore.getState().presets.filter((p) => !p.isBuiltIn);
const logMessages = () =>
  useLogsStore.getState().logs.map((entry) => `${entry.level}: ${entry.message}`);

/** Offers `contents` as the file the user picks in the open dialog. */
function pickFile(contents: string): string {
  const file = path.join(host.root, "picked.json");
  fs.writeFileSync(file, contents);
  host.on("plugin:dialog|open", () => file);
  return file;
}

async function importFile(contents: string) {
  pickFile(contents);
  render(<PresetsScreen />);
  fireEvent.click(screen.getByRole("button", { name: "Import" }));
}

beforeEach(() => {
  resetAppPathsForTest();
  resetStores(usePresetsStore, useLogsStore);
  host = installFakeHost();
  giveElementsSize();
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
});

afterEach(() => {
  host.dispose();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("presets import", () => {
  it("adds each preset with a fresh id as a user preset", async () => {
    await importFile(
      JSON.stringify([{ id: "default", name: "Tiny", isBuiltIn: true, args: ["-f", "", "-x"] }]),
    );
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Imported 1 presets"));
    const [imported] = userPresets();
    expect(imported).toMatchObject({ name: "Tiny", isBuiltIn: false, args: ["-f", "", "-x"] });
    expect(imported.id).not.toBe("default");
    expect(screen.getByRole("button", { name: "Import" })).toBeEnabled();
  });

  it("names every option off the safe list and every template that leaves the folder", async () => {
    await importFile(
      JSON.stringify([
        { name: "Innocent", args: ["-f", "best"], filenameTemplate: "%(uploader)s/%(title)s" },
        {
          name: "Helper",
          args: [
            "--print-to",
            "%(title)s",
            "/home/u/.bashrc",
            "-xP/tmp",
            "--alias",
            "r",
            "--ex{0}c",
          ],
          filenameTemplate: "../.config/autostart/%(ext)s/../evil.desktop",
        },
      ]),
    );
    const warning = await screen.findByRole("dialog");
    const named = within(warning).getByRole("list", { name: "Parts not on the safe list" });
    expect(named).toHaveTextContent("Helper");
    for (const part of [
      "--print-to '%(title)s' /home/u/.bashrc",
      "-P /tmp",
      // What an alias expands to may set a password: it is named hidden.
      "--alias r (REDACTED)",
      "Filename template ../.config/autostart/%(ext)s/../evil.desktop",
    ])
      expect(within(named).getByText(part)).toBeInTheDocument();
    expect(named).not.toHaveTextContent("Innocent");
    // The safe choice is the one Enter takes.
    expect(within(warning).getByRole("button", { name: "Import without them" })).toHaveFocus();
    // The open dialog hides the rest of the screen from assistive technology.
    expect(screen.getByRole("button", { name: "Importing...", hidden: true })).toBeDisabled();

    fireEvent.click(within(warning).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Import" })).toBeEnabled());
    expect(userPresets()).toEqual([]);
    expect(toast.success).not.toHaveBeenCalled();
  });

  it("imports the presets without the named parts by default", async () => {
    await importFile(
      JSON.stringify([
        { name: "Helper", args: ["-x", "--exec", "echo done"], filenameTemplate: "/etc/x" },
        { name: "Plain", args: ["-f", "best"], filenameTemplate: "%(title)s" },
      ]),
    );
    fireEvent.click(await screen.findByRole("button", { name: "Import without them" }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Imported 2 presets"));
    const [helper, plain] = userPresets();
    expect(helper.args).toEqual(["-x"]);
    expect(helper.filenameTemplate).toBeUndefined();
    expect(plain).toMatchObject({ args: ["-f", "best"], filenameTemplate: "%(title)s" });
  });

  it("keeps the named parts only when the user chooses to", async () => {
    await importFile(
      JSON.stringify([{ name: "Helper", args: ["--exec", "echo done"], filenameTemplate: "../x" }]),
    );
    fireEvent.click(await screen.findByRole("button", { name: "Keep them" }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Imported 1 presets"));
    expect(userPresets()).toEqual([
      expect.objectContaining({ args: ["--exec", "echo done"], filenameTemplate: "../x" }),
    ]);
  });

  it.each([
    ["a file that is not JSON", "not json at all", true],
    ["JSON that is not a list", '{"name": "x"}', false],
  ])("handles %s", async (_case, contents, reported) => {
    await importFile(contents);
    await waitFor(() => expect(screen.getByRole("button", { name: "Import" })).toBeEnabled());
    expect(userPresets()).toEqual([]);
    expect(toast.success).not.toHaveBeenCalled();
    if (reported) {
      expect(logMessages()[0]).toMatch(/^error: Presets import failed: /);
      expect(toast.error).toHaveBeenCalledWith(expect.stringMatching(/^Import failed: /));
    } else {
      expect(logMessages()).toEqual([]);
      expect(toast.error).not.toHaveBeenCalled();
    }
  });

  it("keeps the screen small with ten thousand imported presets", async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => ({
      name: `P${i}`,
      args: ["-f", "best"],
    }));
    await importFile(JSON.stringify(many));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Imported 10000 presets"));
    expect(userPresets()).toHaveLength(10_000);
    const drawn = await screen.findAllByRole("region");
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(200);
  });
});

describe("presets export", () => {
  it("writes only the user presets, an empty list when there are none", async () => {
    const target = `${host.root}/out.json`;
    host.on("plugin:dialog|save", () => target);
    render(<PresetsScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("Presets exported successfully"),
    );
    expect(host.callsOf("write_text_file")).toEqual([{ path: target, contents: "[]" }]);
  });

  it("logs and shows a failed write", async () => {
    host.on("plugin:dialog|save", () => "/read-only/presets.json");
    host.on("write_text_file", () => {
      throw "Failed to write file: Permission denied (os error 13)";
    });
    render(<PresetsScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    const text = "Failed to write file: Permission denied (os error 13)";
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(`Export failed: ${text}`));
    expect(logMessages()).toEqual([`error: Presets export failed: ${text}`]);
  });

  it("warns before the file holds sign-in values, names them without their values, and writes them when asked", async () => {
    const target = `${host.root}/out.json`;
    host.on("plugin:dialog|save", () => target);
    const add = usePresetsStore.getState().addPreset;
    add({ name: "Members", description: "", isBuiltIn: false, args: ["-vphunter1", "-f", "best"] });
    add({
      name: "Hook",
      description: "",
      isBuiltIn: false,
      args: ["--exec", "sh -c 'curl -u me:hunter2 https://hook.test/x'"],
    });
    add({ name: "Plain", description: "", isBuiltIn: false, args: ["-x"] });
    render(<PresetsScreen />);

    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    let warning = await screen.findByRole("dialog", { name: "Export sign-in values?" });
    const named = within(warning).getByRole("list", { name: "Sign-in values in the file" });
    expect(named).toHaveTextContent("Members");
    expect(within(named).getByText("-p (REDACTED)")).toBeInTheDocument();
    expect(
      within(named).getByText(`--exec "sh -c 'curl -u (REDACTED) https://hook.test/x'"`),
    ).toBeInTheDocument();
    expect(named).not.toHaveTextContent("Plain");
    expect(warning.innerHTML).not.toContain("hunter");
    // Enter takes the choice that writes nothing.
    expect(within(warning).getByRole("button", { name: "Cancel" })).toHaveFocus();
    fireEvent.click(within(warning).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Export" })).toBeEnabled());
    expect(host.callsOf("plugin:dialog|save")).toEqual([]);
    expect(host.callsOf("write_text_file")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    warning = await screen.findByRole("dialog", { name: "Export sign-in values?" });
    fireEvent.click(within(warning).getByRole("button", { name: "Export anyway" }));
    await waitFor(() =>
      expect(toast.success).toHaveBeenCalledWith("Presets exported successfully"),
    );
    const [{ contents }] = host.callsOf("write_text_file") as { contents: string }[];
    expect(contents).toContain("-vphunter1");
    expect(contents).toContain("me:hunter2");
  });

  it("ends silently when the save dialog is cancelled", async () => {
    host.on("plugin:dialog|save", () => null);
    render(<PresetsScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Export" })).toBeEnabled());
    expect(host.callsOf("write_text_file")).toEqual([]);
    expect(toast.error).not.toHaveBeenCalled();
  });
});

describe("preset cards", () => {
  it("marks a preset that can run programs or write outside the download folder", async () => {
    const add = usePresetsStore.getState().addPreset;
    add({ name: "Typed", description: "", isBuiltIn: false, args: ["--exec", "notify-send x"] });
    add({ name: "Elsewhere", description: "", isBuiltIn: false, args: [], filenameTemplate: "/x" });
    add({ name: "Tame", description: "", isBuiltIn: false, args: ["-x", "--embed-metadata"] });
    render(<PresetsScreen />);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "My Presets" }), { button: 0 });
    const mark = "Can run programs or write anywhere";
    for (const name of ["Typed", "Elsewhere"])
      expect(within(await screen.findByRole("region", { name })).getByText(mark)).toBeVisible();
    expect(within(screen.getByRole("region", { name: "Tame" })).queryByText(mark)).toBeNull();
    // A preset the user typed stays as typed.
    expect(userPresets()[0].args).toEqual(["--exec", "notify-send x"]);
  });

  it("shows and copies a preset's command without its sign-in values", async () => {
    const clipboard = installGestureClipboard();
    usePresetsStore.getState().addPreset({
      name: "Members",
      description: "",
      isBuiltIn: false,
      args: ["-vphunter2", "--add-headers", "Cookie:id=hunter3", "-f", "best"],
    });
    render(<PresetsScreen />);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "My Presets" }), { button: 0 });
    const card = await screen.findByRole("region", { name: "Members" });
    expect(card).toHaveTextContent("yt-dlp -vp(REDACTED) --add-headers (REDACTED) -f best");
    expect(card.innerHTML).not.toContain("hunter");
    clipboard.click(within(card).getByRole("button", { name: "Copy command of Members" }));
    expect(clipboard.written).toEqual(["yt-dlp -vp(REDACTED) --add-headers (REDACTED) -f best"]);
    // The preset itself keeps what the user typed.
    expect(userPresets()[0].args[0]).toBe("-vphunter2");
  });

  it("shows and copies no secret of a preset: an alias's, one handed on to another program, a link's or a proxy's", async () => {
    const clipboard = installGestureClipboard();
    for (const { name, args } of SECRET_PRESETS)
      usePresetsStore.getState().addPreset({ name, description: "", isBuiltIn: false, args });
    render(<PresetsScreen />);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "My Presets" }), { button: 0 });
    for (const { name } of SECRET_PRESETS) {
      const card = await screen.findByRole("region", { name });
      expect(card).toHaveTextContent("(REDACTED)");
      expect(card.innerHTML).not.toContain("hunter");
      clipboard.click(within(card).getByRole("button", { name: `Copy command of ${name}` }));
    }
    expect(clipboard.written).toHaveLength(SECRET_PRESETS.length);
    expect(clipboard.written.join("\n")).not.toContain("hunter");
    // Each card's note on the parts off the safe list names them without their secrets too.
    const named = SECRET_PRESETS.map((preset) => outsideParts(preset).options.join(" "));
    expect(named.join("\n")).not.toContain("hunter");
  });

  it("reads what is typed as a shell does, shows it back so, and hides its sign-in values on the card", async () => {
    const clipboard = installGestureClipboard();
    render(<PresetsScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Create Preset" }));
    let editor = await screen.findByRole("dialog", { name: "New Preset" });
    fireEvent.change(within(editor).getByLabelText("Name"), { target: { value: "Guide" } });
    const typed =
      `--video-password "correct hunter1" --add-header "Authorization: Bearer hunter2" ` +
      `--exec "sh -c 'curl -u me:hunter3 https://hook.test/x'" -o "%(title)s.%(ext)s"`;
    fireEvent.change(within(editor).getByLabelText("Arguments (yt-dlp flags)"), {
      target: { value: typed },
    });
    fireEvent.click(within(editor).getByRole("button", { name: "Save Changes" }));
    expect(userPresets()[0].args).toEqual([
      "--video-password",
      "correct hunter1",
      "--add-header",
      "Authorization: Bearer hunter2",
      "--exec",
      "sh -c 'curl -u me:hunter3 https://hook.test/x'",
      "-o",
      "%(title)s.%(ext)s",
    ]);

    const card = await screen.findByRole("region", { name: "Guide" });
    const command =
      `yt-dlp --video-password (REDACTED) --add-header (REDACTED) ` +
      `--exec "sh -c 'curl -u (REDACTED) https://hook.test/x'" -o '%(title)s.%(ext)s'`;
    expect(card).toHaveTextContent(command);
    expect(card.innerHTML).not.toContain("hunter");
    clipboard.click(within(card).getByRole("button", { name: "Copy command of Guide" }));
    expect(clipboard.written).toEqual([command]);

    // The editor shows the list as it reads it back, so saving it again changes nothing.
    fireEvent.click(within(card).getByRole("button", { name: "Edit" }));
    editor = await screen.findByRole("dialog", { name: "Edit Preset" });
    expect(within(editor).getByLabelText("Arguments (yt-dlp flags)")).toHaveValue(
      `--video-password 'correct hunter1' --add-header 'Authorization: Bearer hunter2' ` +
        `--exec "sh -c 'curl -u me:hunter3 https://hook.test/x'" -o '%(title)s.%(ext)s'`,
    );
    const before = userPresets()[0].args;
    fireEvent.click(within(editor).getByRole("button", { name: "Save Changes" }));
    expect(userPresets()[0].args).toEqual(before);
  });

  it("hides every piece of a sign-in value that an earlier editor split at its blanks", async () => {
    usePresetsStore.getState().addPreset({
      name: "Split",
      description: "",
      isBuiltIn: false,
      args: [
        "--video-password",
        '"correct',
        'hunter1"',
        "--add-header",
        '"Cookie:',
        "a=1;",
        'sid=hunter2"',
      ],
    });
    render(<PresetsScreen />);
    const card = await screen.findByRole("region", { name: "Split" });
    expect(card).toHaveTextContent(
      "yt-dlp --video-password (REDACTED) (REDACTED) --add-header (REDACTED) (REDACTED) (REDACTED)",
    );
    expect(card.innerHTML).not.toContain("hunter");
  });

  it("names the parts of imported presets without their secrets", async () => {
    await importFile(JSON.stringify(SECRET_PRESETS));
    const warning = await screen.findByRole("dialog");
    const named = within(warning).getByRole("list", { name: "Parts not on the safe list" });
    for (const { name } of SECRET_PRESETS) expect(named).toHaveTextContent(name);
    expect(named).toHaveTextContent("(REDACTED)");
    expect(warning.innerHTML).not.toContain("hunter");
  });

  it("duplicates a built-in into a user preset that can be edited and deleted", async () => {
    render(<PresetsScreen />);
    const first = builtInPresets[0];
    const [card] = await screen.findAllByRole("region", { name: first.name });
    expect(within(card).queryByRole("button", { name: "Edit" })).not.toBeInTheDocument();
    fireEvent.click(within(card).getByRole("button", { name: "Duplicate" }));
    expect(toast.success).toHaveBeenCalledWith(`Duplicated ${first.name}`);

    const copy = await screen.findByRole("region", { name: `${first.name} (Copy)` });
    expect(within(copy).getByText("User")).toBeInTheDocument();
    expect(within(copy).getByText("Recommended")).toBeInTheDocument();
    fireEvent.click(within(copy).getByRole("button", { name: "Delete" }));
    expect(toast.error).toHaveBeenCalledWith(`Deleted ${first.name} (Copy)`);
    expect(userPresets()).toEqual([]);
  });

  it("creates a preset named 'New Preset' from an empty editor", async () => {
    render(<PresetsScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Create Preset" }));
    const editor = await screen.findByRole("dialog", { name: "New Preset" });
    fireEvent.change(within(editor).getByLabelText("Arguments (yt-dlp flags)"), {
      target: { value: "-x  --audio-format mp3" },
    });
    fireEvent.click(within(editor).getByRole("button", { name: "Save Changes" }));
    expect(toast.success).toHaveBeenCalledWith("Preset created");
    expect(userPresets()).toEqual([
      expect.objectContaining({ name: "New Preset", args: ["-x", "--audio-format", "mp3"] }),
    ]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("opens 'New Preset' on its name, saves on Enter and cancels on Escape", async () => {
    render(<PresetsScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Create Preset" }));
    let editor = await screen.findByRole("dialog", { name: "New Preset" });
    expect(within(editor).getByLabelText("Name")).toHaveFocus();
    await userEvent.keyboard("Audio only");
    await userEvent.tab();
    expect(within(editor).getByLabelText("Description")).toHaveFocus();
    await userEvent.tab();
    expect(within(editor).getByRole("combobox", { name: "Group" })).toHaveFocus();
    await userEvent.tab();
    expect(within(editor).getByLabelText("Arguments (yt-dlp flags)")).toHaveFocus();
    await userEvent.keyboard("-x{Enter}");
    expect(toast.success).toHaveBeenCalledWith("Preset created");
    expect(userPresets()).toEqual([expect.objectContaining({ name: "Audio only", args: ["-x"] })]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Create Preset" }));
    editor = await screen.findByRole("dialog", { name: "New Preset" });
    await userEvent.keyboard("Dropped{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(userPresets()).toHaveLength(1);
  });

  it("saves an emptied name and a cleared template when editing", async () => {
    usePresetsStore.getState().addPreset({
      name: "Mine",
      description: "",
      isBuiltIn: false,
      args: ["-f", "best"],
      filenameTemplate: "%(title)s",
    });
    render(<PresetsScreen />);
    const card = await screen.findByRole("region", { name: "Mine" });
    expect(within(card).getByText("Filename")).toBeInTheDocument();
    fireEvent.click(within(card).getByRole("button", { name: "Edit" }));
    const editor = await screen.findByRole("dialog", { name: "Edit Preset" });
    fireEvent.change(within(editor).getByLabelText("Name"), { target: { value: "" } });
    fireEvent.change(within(editor).getByLabelText(/Filename Template/), {
      target: { value: " " },
    });
    fireEvent.click(within(editor).getByRole("button", { name: "Save Changes" }));
    expect(toast.success).toHaveBeenCalledWith("Preset updated");
    const [saved] = userPresets();
    expect(saved.name).toBe("");
    expect(saved.filenameTemplate).toBeUndefined();
    expect(JSON.parse(JSON.stringify(saved))).not.toHaveProperty("filenameTemplate");
  });
});

describe("a preset's arguments as typed", () => {
  const argsField = (editor: HTMLElement) =>
    within(editor).getByLabelText("Arguments (yt-dlp flags)") as HTMLInputElement;

  async function openEditorOn(name: string) {
    const card = await screen.findByRole("region", { name });
    fireEvent.click(within(card).getByRole("button", { name: "Edit" }));
    return screen.findByRole("dialog", { name: "Edit Preset" });
  }

  it.each(ARGUMENT_SHAPES)(
    "keeps %s through an edit in the editor, Export and Import",
    async (_case, args) => {
      const add = usePresetsStore.getState().addPreset;
      add({ name: "Typed", description: "", isBuiltIn: false, args });
      const target = `${host.root}/out.json`;
      host.on("plugin:dialog|save", () => target);
      const view = render(<PresetsScreen />);

      // An edit: a blank typed at the end of what the field shows, then saved.
      const editor = await openEditorOn("Typed");
      await userEvent.type(argsField(editor), " ");
      fireEvent.click(within(editor).getByRole("button", { name: "Save Changes" }));
      expect(userPresets()[0].args).toEqual(args);

      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      await waitFor(() =>
        expect(toast.success).toHaveBeenCalledWith("Presets exported successfully"),
      );
      view.unmount();
      resetStores(usePresetsStore);
      host.on("plugin:dialog|open", () => target);
      render(<PresetsScreen />);
      fireEvent.click(screen.getByRole("button", { name: "Import" }));
      // Options off the safe list are asked about first; the user keeps them.
      const imported = () => vi.mocked(toast.success).mock.lastCall?.[0] === "Imported 1 presets";
      const keep = () => screen.queryByRole("button", { name: "Keep them" });
      await waitFor(() => expect(imported() || keep()).toBeTruthy());
      if (keep()) fireEvent.click(keep()!);
      await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Imported 1 presets"));
      expect(userPresets()[0].args).toEqual(args);
    },
  );

  it("shows a line break in an argument, and keeps it through an edit of the field", async () => {
    usePresetsStore.getState().addPreset({
      name: "Two lines",
      description: "",
      isBuiltIn: false,
      args: ["--exec", "printf 'one\ntwo'"],
    });
    render(<PresetsScreen />);
    const editor = await openEditorOn("Two lines");
    const field = argsField(editor);
    expect(field).toHaveValue("--exec $'printf \\'one\\ntwo\\''");
    await userEvent.type(field, " -x");
    fireEvent.click(within(editor).getByRole("button", { name: "Save Changes" }));
    expect(userPresets()[0].args).toEqual(["--exec", "printf 'one\ntwo'", "-x"]);
  });

  it("says when an option lacks its value, and saves nothing until it has one", async () => {
    render(<PresetsScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Create Preset" }));
    const editor = await screen.findByRole("dialog", { name: "New Preset" });
    const field = argsField(editor);
    await userEvent.type(field, "-f best --sub-langs");
    const note =
      '"--sub-langs" lacks its value, so yt-dlp would take the app\'s own next option for it.';
    expect(within(editor).getByText(note)).toBeVisible();
    expect(field).toHaveAccessibleDescription(note);
    expect(within(editor).getByRole("button", { name: "Save Changes" })).toBeDisabled();
    await userEvent.type(field, "{Enter}");
    expect(screen.getByRole("dialog", { name: "New Preset" })).toBeInTheDocument();
    expect(userPresets()).toEqual([]);

    await userEvent.type(field, " en{Enter}");
    expect(toast.success).toHaveBeenCalledWith("Preset created");
    expect(userPresets()[0].args).toEqual(["-f", "best", "--sub-langs", "en"]);
  });
});
