import { act, render, screen, waitFor } from "@testing-library/react";
import { useNavigationStore } from "../core/navigation";
import { useJobsStore } from "../engine/jobs";
import { resetStores } from "../test/stores";
import { LinkDropOverlay, droppedLinkText } from "./LinkDropOverlay";

interface FakeItem {
  kind: "string" | "file";
  type: string;
  text?: string;
}

function dragEvent(name: string, items: FakeItem[], target: EventTarget = window) {
  const event = new Event(name, { bubbles: true, cancelable: true });
  const list = items.map((item) => ({
    kind: item.kind,
    type: item.type,
    getAsString: (callback: (text: string) => void) =>
      setTimeout(() => callback(item.text ?? ""), 0),
  }));
  Object.defineProperty(event, "dataTransfer", { value: { items: list } });
  act(() => void target.dispatchEvent(event));
  return event;
}

const overlay = () => screen.queryByText("Drop Link Here");

beforeEach(() => {
  resetStores(useJobsStore, useNavigationStore);
  useNavigationStore.getState().setScreen("settings");
});

it("shows while something is dragged over the window, without flickering over children", async () => {
  render(
    <div>
      <LinkDropOverlay />
      <p data-testid="child">child</p>
    </div>,
  );
  const file: FakeItem[] = [{ kind: "file", type: "video/mp4" }];
  const child = screen.getByTestId("child");
  expect(dragEvent("dragenter", file).defaultPrevented).toBe(true);
  dragEvent("dragenter", file, child);
  dragEvent("dragleave", file);
  expect(overlay()).toBeInTheDocument();
  expect(dragEvent("dragover", file).defaultPrevented).toBe(true);
  dragEvent("drop", file);
  await waitFor(() => expect(overlay()).not.toBeInTheDocument());
  expect(useJobsStore.getState().pendingUrl).toBeUndefined();
  expect(useNavigationStore.getState().currentScreen).toBe("settings");
});

it.each<[string, FakeItem[], string | undefined]>([
  [
    "a browser link",
    [
      { kind: "string", type: "text/uri-list", text: "https://youtu.be/a\r\n" },
      { kind: "string", type: "text/plain", text: "x" },
    ],
    "https://youtu.be/a",
  ],
  [
    "plain text with a web link",
    [
      { kind: "file", type: "image/png" },
      { kind: "string", type: "text/plain", text: "http://x.org/v" },
    ],
    "http://x.org/v",
  ],
  [
    "plain text whose scheme is in capitals",
    [{ kind: "string", type: "text/plain", text: "HTTPS://x.org/v" }],
    undefined,
  ],
  [
    "words first, then a link",
    [
      { kind: "string", type: "text/plain", text: "see https://x.org" },
      { kind: "string", type: "text/uri-list", text: "https://x.org" },
    ],
    undefined,
  ],
  [
    "nothing of use",
    [{ kind: "string", type: "text/html", text: "<a href='https://x.org'>" }],
    undefined,
  ],
])("drops %s", async (_case, items, expected) => {
  render(<LinkDropOverlay />);
  dragEvent("dragenter", items);
  dragEvent("drop", items);
  await new Promise((resolve) => setTimeout(resolve, 10));
  expect(useJobsStore.getState().pendingUrl).toBe(expected);
  expect(useNavigationStore.getState().currentScreen).toBe(expected ? "downloads" : "settings");
});

it.each([
  ["https://a.org/1\nhttps://a.org/2", "https://a.org/1"],
  ["# a comment\r\n\r\nhttps://a.org/1", "https://a.org/1"],
  ["# only a comment", undefined],
])("takes the first link of a URI list %j", (text, link) => {
  expect(droppedLinkText("text/uri-list", text)).toBe(link);
});
