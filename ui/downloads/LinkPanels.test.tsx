import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { PlaylistEntry } from "../engine/types";
import { LinkPreviewCard, PlaylistPicker, type PlaylistPickerProps } from "./LinkPanels";
import { SponsorBlockControl, toggleSponsorBlockCategory } from "./SponsorBlockControl";

describe("preview card", () => {
  it("lists four subtitle languages and marks the rest", () => {
    render(
      <LinkPreviewCard
        status="ready"
        preview={{
          title: "",
          thumbnailUrl: "NA",
          mediaDurationSeconds: 3725,
          hasAutoSubtitles: true,
          availableSubtitleLanguages: ["ar", "de", "en", "es", "fr", "it", "ja"],
        }}
      />,
    );
    expect(screen.getByText("Untitled media")).toBeInTheDocument();
    expect(screen.getByText("1h 02m · Subtitles (ar, de, en, es…)")).toBeInTheDocument();
    expect(
      screen.getByText("Qualities will be chosen by your preset when the download starts."),
    ).toBeInTheDocument();
    expect(screen.queryByRole("img")).not.toBeInTheDocument();
  });

  it("falls back to a hint when a failed preview has no text", () => {
    render(<LinkPreviewCard status="error" error="" />);
    expect(screen.getByText("Could not load preview")).toBeInTheDocument();
    expect(
      screen.getByText("The link may still download. Try adding it anyway."),
    ).toBeInTheDocument();
  });
});

describe("playlist picker", () => {
  const entries: PlaylistEntry[] = Array.from({ length: 5 }, (_, i) => ({
    key: `k${i}`,
    id: `k${i}`,
    index: i + 1,
    title: `Entry ${i + 1}`,
    url: `https://www.youtube.com/watch?v=k${i}`,
  }));

  function picker(props: Partial<PlaylistPickerProps>) {
    const onSelectedKeysChange = vi.fn();
    const onPreferSingleVideoChange = vi.fn();
    render(
      <PlaylistPicker
        status="ready"
        entries={entries}
        selectedKeys={new Set(entries.map((e) => e.key))}
        onSelectedKeysChange={onSelectedKeysChange}
        truncated={false}
        canPreferSingleVideo={false}
        preferSingleVideo={false}
        onPreferSingleVideoChange={onPreferSingleVideoChange}
        {...props}
      />,
    );
    return { onSelectedKeysChange, onPreferSingleVideoChange };
  }

  it("notes a cut listing and clears the pick with None", async () => {
    const { onSelectedKeysChange } = picker({ truncated: true });
    expect(screen.getByText(/Playlist · 5\/5 selected/)).toHaveTextContent("(first 400 items)");
    await userEvent.click(screen.getByRole("button", { name: "None" }));
    expect(onSelectedKeysChange).toHaveBeenCalledWith(new Set());
  });

  it("reports a tick as a new set and switches to cards", async () => {
    const { onSelectedKeysChange } = picker({ selectedKeys: new Set(["k1"]) });
    await userEvent.click(screen.getByRole("checkbox", { name: "Select Entry 1" }));
    expect(onSelectedKeysChange).toHaveBeenCalledWith(new Set(["k1", "k0"]));
    expect(screen.getByRole("button", { name: "All" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cards" }));
    expect(screen.getByRole("list", { name: "Playlist items as cards" })).toBeInTheDocument();
  });

  it("offers the open video alone when the listing failed", async () => {
    const { onPreferSingleVideoChange } = picker({ status: "error", canPreferSingleVideo: true });
    expect(
      screen.getByText("Private lists need a cookies.txt file in Settings → Download Engine."),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Download this video only" }));
    expect(onPreferSingleVideoChange).toHaveBeenCalledWith(true);
  });
});

describe("SponsorBlock", () => {
  const defaults = ["sponsor", "intro", "outro", "selfpromo", "interaction"];

  it.each([
    ["appends new ticks in order", [defaults, "filler", true], [...defaults, "filler"]],
    ["ignores a tick already there", [defaults, "intro", true], defaults],
    [
      "removes an untick",
      [defaults, "intro", false],
      ["sponsor", "outro", "selfpromo", "interaction"],
    ],
    ["never empties the list", [["sponsor"], "sponsor", false], ["sponsor"]],
  ] as const)("%s", (_case, [list, id, ticked], expected) => {
    expect(toggleSponsorBlockCategory(list, id, ticked)).toEqual(expected);
  });

  it("locks the last category and hides the categories when off or disabled", () => {
    const { rerender } = render(
      <SponsorBlockControl
        mode="mark"
        onModeChange={() => {}}
        categories={["hook"]}
        onCategoriesChange={() => {}}
      />,
    );
    expect(screen.getByText("Become chapters in the file")).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: "Hook" })).toBeDisabled();
    expect(screen.getByRole("checkbox", { name: "Sponsor" })).toBeEnabled();
    rerender(
      <SponsorBlockControl
        mode="mark"
        onModeChange={() => {}}
        categories={["hook"]}
        onCategoriesChange={() => {}}
        disabled
      />,
    );
    expect(screen.getByText("Only available for YouTube downloads.")).toBeInTheDocument();
    expect(screen.queryByRole("checkbox")).not.toBeInTheDocument();
  });
});
