import { BODY_THRESHOLD, encodeRequest } from "./bridge";

describe("requests to the relay", () => {
  it("are one JSON line with the id first while every argument is short", () => {
    const text = encodeRequest(7, "write_text_file", { path: "/a", contents: "x\ny" });
    expect(text).toBe('{"id":7,"cmd":"write_text_file","args":{"path":"/a","contents":"x\\ny"}}');
  });

  it("carry the longest long text after the JSON line, as it is", () => {
    const contents = `[\n  "é 🎵"\n]${"x".repeat(BODY_THRESHOLD)}`;
    const note = "n".repeat(BODY_THRESHOLD);
    const text = encodeRequest(8, "write_text_file", { path: "/a", note, contents, version: "v1" });
    const cut = text.indexOf("\n");
    expect(JSON.parse(text.slice(0, cut))).toEqual({
      id: 8,
      cmd: "write_text_file",
      args: { path: "/a", note, version: "v1" },
      body: "contents",
    });
    expect(text.startsWith('{"id":8,')).toBe(true);
    expect(text.slice(cut + 1)).toBe(contents);
  });
});
