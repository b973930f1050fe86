import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { Button } from "./Button";
import { Dialog } from "./Dialog";
import { Input } from "./Input";

describe("dialog", () => {
  function show(body: ReactNode, footer?: ReactNode, onConfirm?: () => void) {
    const onOpenChange = vi.fn();
    render(
      <Dialog open onOpenChange={onOpenChange} title="Test" footer={footer} onConfirm={onConfirm}>
        {body}
      </Dialog>,
    );
    return onOpenChange;
  }
  const footer = (
    <>
      <Button>Cancel</Button>
      <Button>Save</Button>
    </>
  );

  it.each<[string, ReactNode, ReactNode, string]>([
    [
      "its first field",
      <>
        <Button>Pick</Button>
        <Input aria-label="Read only" readOnly />
        <Input aria-label="Name" />
        <Input aria-label="Note" />
      </>,
      footer,
      "Name",
    ],
    ["its main action when it has no field", <p>Sure?</p>, footer, "Save"],
    [
      "the action before a main action that cannot be taken",
      <p>Sure?</p>,
      <>
        <Button>Cancel</Button>
        <Button disabled>Save</Button>
      </>,
      "Cancel",
    ],
    [
      "the element it marks",
      <Input aria-label="Name" />,
      <>
        <Button data-autofocus>Cancel</Button>
        <Button>Delete</Button>
      </>,
      "Cancel",
    ],
  ])("opens on %s, not on the close button", (_case, body, actions, focused) => {
    show(body, actions);
    expect(document.activeElement).toHaveAccessibleName(focused);
  });

  it("confirms on Enter in a one-line field, and leaves other keys and fields alone", async () => {
    const confirm = vi.fn();
    show(
      <>
        <Input aria-label="Name" />
        <textarea aria-label="Notes" />
        <Input
          aria-label="Tag"
          onKeyDown={(event) => event.key === "Enter" && event.preventDefault()}
        />
      </>,
      footer,
      confirm,
    );
    await userEvent.keyboard("Test{Enter}");
    expect(confirm).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole("textbox", { name: "Notes" }));
    await userEvent.keyboard("{Enter}");
    await userEvent.click(screen.getByRole("textbox", { name: "Tag" }));
    await userEvent.keyboard("{Enter}");
    fireEvent.keyDown(screen.getByRole("button", { name: "Cancel" }), { key: "Enter" });
    expect(confirm).toHaveBeenCalledTimes(1);
  });

  it("cancels on Escape", async () => {
    const onOpenChange = show(<Input aria-label="Name" />, footer);
    await userEvent.keyboard("{Escape}");
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("tabs from the first field down the screen, and back up to the close button", async () => {
    show(
      <>
        <Input aria-label="Name" />
        <Input aria-label="Note" />
      </>,
      footer,
    );
    const order: string[] = [];
    for (let i = 0; i < 3; i += 1) {
      await userEvent.tab();
      order.push(
        document.activeElement!.getAttribute("aria-label") ?? document.activeElement!.textContent!,
      );
    }
    expect(order).toEqual(["Note", "Cancel", "Save"]);
    await userEvent.click(screen.getByRole("textbox", { name: "Name" }));
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toHaveAccessibleName("Close");
  });
});
