import { fileNameOf, folderOf } from "./pathNames";

describe("a path's name and folder", () => {
  it.each<[string, string, string]>([
    ["/home/u/Videos/clip.mp4", "/home/u/Videos", "clip.mp4"],
    ["/clip.mp4", "/", "clip.mp4"],
    ["/", "/", ""],
    ["/home/u/Videos/", "/home/u/Videos", ""],
    ["clip.mp4", "", "clip.mp4"],
    ["Videos/clip.mp4", "Videos", "clip.mp4"],
    // A backslash is part of a name on this file system.
    ["/home/u/Mine\\Clips/clip.mp4", "/home/u/Mine\\Clips", "clip.mp4"],
    ["/home/u/a\\b.mp4", "/home/u", "a\\b.mp4"],
    ["/home/u/Quorvex download [j]\\", "/home/u", "Quorvex download [j]\\"],
    ["C:\\Media\\clip.webm", "", "C:\\Media\\clip.webm"],
  ])("%s lies in %j as %j", (path, folder, name) => {
    expect(folderOf(path)).toBe(folder);
    expect(fileNameOf(path)).toBe(name);
  });
});
