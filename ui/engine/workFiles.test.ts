import { isWorkFile } from "./workFiles";

describe("which files are the run's work", () => {
  // The run reported "Clip.mp4"; every other name is told relative to that.
  it.each<[string, boolean, boolean]>([
    ["Clip.mp4.part", true, true],
    ["Clip.f137.mp4.part", true, true],
    ["Clip.mp4.ytdl", true, true],
    ["Clip.mp4.part-Frag7", true, true],
    ["Clip.mp4.aria2", true, true],
    ["Clip.mp4.part.aria2__temp", true, true],
    // aria2c's list of a fragmented download's pieces, which yt-dlp writes for it.
    ["Clip.mp4.part.frag.urls", true, true],
    ["Clip.temp.mp4", true, true],
    ["Clip.converting.mp4", true, true],
    ["Clip.f137.mp4", true, false],
    // Names that read like work of another download the run did not report are downloads.
    ["Weather.temp.mp4", false, false],
    ["Talk.f22.mp4", false, false],
    ["Clip.fr.vtt", false, false],
    ["Clip.info.json", false, false],
  ])("%s: work %s (streams kept: %s)", (name, work, workWhenKept) => {
    const run = (keeps: boolean) => ({
      isDownloadName: (stem: string) => stem === "Clip",
      keepsStreamsOf: () => keeps,
    });
    expect(isWorkFile(name, run(false))).toBe(work);
    expect(isWorkFile(name, run(true))).toBe(workWhenKept);
  });

  // One run of a page of two videos, "Room" and "Room.temp": a name belongs to the longest name
  // of a download it begins with.
  it.each<[string, boolean]>([
    ["Room.temp.mp4", false],
    ["Room.temp.jpg", false],
    ["Room.temp.info.json", false],
    ["Room.temp.en.vtt", false],
    ["Room.jpg", false],
    ["Room.temp.temp.mp4", true],
    ["Room.temp.converting.mp4", true],
    ["Room.temp.f137.mp4", true],
    ["Room.f137.mp4", true],
  ])("%s beside the downloads 'Room' and 'Room.temp': work %s", (name, work) => {
    const run = {
      isDownloadName: (stem: string) => stem === "Room" || stem === "Room.temp",
      keepsStreamsOf: () => false,
    };
    expect(isWorkFile(name, run)).toBe(work);
  });
});
