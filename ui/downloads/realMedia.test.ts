// Media facts and clips with the real ffprobe and ffmpeg behind the real host, on small files
// made here.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { useHistoryStore, type HistoryEntry } from "../library/historyStore";
import { realHostMissing, startRealHost, type RealHost } from "../test/realHost";
import { resetAppStores } from "../test/stores";
import { CLIP_EMPTY_MESSAGE, CLIP_RANGE_MESSAGE, createClip } from "./clips";
import { probeMediaInfo, resetMediaInfoCacheForTest } from "../engine/mediaInfo";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

function makeMedia(target: string, seconds: number) {
  const made = spawnSync("ffmpeg", [
    ...[
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      `testsrc=duration=${seconds}:size=320x180:rate=30000/1001`,
    ],
    ...["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`],
    ...[
      "-c:v",
      "libx264",
      "-pix_fmt",
      "yuv420p",
      "-c:a",
      "aac",
      "-shortest",
      "-movflags",
      "+faststart",
      target,
    ],
  ]);
  if (made.status !== 0) throw new Error(String(made.stderr));
}

const streamsOf = (file: string) =>
  JSON.parse(
    spawnSync(
      "ffprobe",
      ["-v", "error", "-show_entries", "stream=codec_type", "-of", "json", file],
      {
        encoding: "utf8",
      },
    ).stdout,
  ).streams.map((s: { codec_type: string }) => s.codec_type);

describe.skipIf(realHostMissing)(
  `media facts and clips with the real tools ${realHostMissing ?? ""}`,
  () => {
    let host: RealHost;
    let source: string;
    let entry: HistoryEntry;

    beforeAll(async () => {
      host = await startRealHost();
      source = path.join(host.downloadDir, "Talk [abc].mp4");
      makeMedia(source, 4);
      fs.writeFileSync(path.join(host.downloadDir, "broken.mp4"), "this is no media file");
    });
    afterAll(() => host?.dispose());
    beforeEach(() => {
      resetAppStores();
      resetMediaInfoCacheForTest();
      entry = {
        id: "src",
        url: "https://example.com/talk",
        title: "Talk",
        outputPath: source,
        downloadedAt: 1,
        domain: "example.com",
        status: "completed",
        sourceRef: { creator: "Ann" },
        collectionId: "col-1",
      };
    });

    const toolRuns = (tool: string) =>
      host.calls.filter((c) => JSON.stringify(c.args).includes(`"${tool}"`)).length;

    it("reads the streams and the container of a file, and remembers a file it cannot read", async () => {
      const info = await probeMediaInfo(source);
      expect(info).toMatchObject({
        width: 320,
        height: 180,
        videoCodec: "h264",
        audioCodec: "aac",
        // ffprobe names the family "mov,mp4,m4a,…"; the file is an .mp4.
        container: "mp4",
        sizeBytes: fs.statSync(source).size,
      });
      expect(info!.fps).toBeCloseTo(29.97, 2);
      expect(info!.durationSeconds).toBeCloseTo(4, 0);

      const broken = path.join(host.downloadDir, "broken.mp4");
      expect(await probeMediaInfo(broken)).toBeUndefined();
      const runs = toolRuns("ffprobe");
      expect(runs).toBeGreaterThan(0);
      expect(await probeMediaInfo(broken)).toBeUndefined();
      expect(toolRuns("ffprobe")).toBe(runs);
    });

    it("cuts a video clip beside the source and records it first in the history", async () => {
      const clip = await createClip({
        entry,
        inputPath: source,
        startSeconds: 1,
        endSeconds: 3,
        name: "Talk - intro",
        audioOnly: false,
      });
      expect(clip.outputPath).toBe(path.join(host.downloadDir, "Talk - intro.mp4"));
      expect(streamsOf(clip.outputPath!)).toEqual(["video", "audio"]);
      expect(clip).toMatchObject({
        title: "Talk - intro",
        outputPaths: [clip.outputPath],
        mediaDurationSeconds: 2,
        duration: 2000,
        presetId: "local-clip",
        presetName: "Video clip",
        domain: "example.com",
        status: "completed",
        tags: ["clip"],
        sourceRef: { creator: "Ann" },
        collectionId: "col-1",
      });
      expect(useHistoryStore.getState().entries[0]).toEqual(clip);
      expect(fs.statSync(source).size).toBeGreaterThan(0);
    });

    it("names a clip of forbidden characters only 'Quorvex clip' and writes audio as m4a", async () => {
      const clip = await createClip({
        entry,
        inputPath: source,
        startSeconds: 0,
        endSeconds: 2,
        name: "??**::",
        audioOnly: true,
      });
      expect(path.basename(clip.outputPath!)).toBe("Quorvex clip.m4a");
      expect(streamsOf(clip.outputPath!)).toEqual(["audio"]);
      expect(clip.presetName).toBe("Audio clip");
    });

    it("fails without an entry for an existing name, a range under a second, and a clip without streams", async () => {
      fs.writeFileSync(path.join(host.downloadDir, "Taken.mp4"), "keep me");
      await expect(
        createClip({
          entry,
          inputPath: source,
          startSeconds: 0,
          endSeconds: 2,
          name: "Taken",
          audioOnly: false,
        }),
      ).rejects.toThrow(/already exists/);
      expect(fs.readFileSync(path.join(host.downloadDir, "Taken.mp4"), "utf8")).toBe("keep me");

      const ffmpegRuns = toolRuns("ffmpeg");
      expect(ffmpegRuns).toBeGreaterThan(0);
      await expect(
        createClip({
          entry,
          inputPath: source,
          startSeconds: 1.2,
          endSeconds: 1.9,
          name: "Short",
          audioOnly: false,
        }),
      ).rejects.toThrow(CLIP_RANGE_MESSAGE);
      expect(toolRuns("ffmpeg")).toBe(ffmpegRuns);

      // A start past the real end (a stored length longer than the file) makes ffmpeg exit 0 with
      // an empty container; that file is removed instead of being recorded.
      await expect(
        createClip({
          entry,
          inputPath: source,
          startSeconds: 10,
          endSeconds: 12,
          name: "Past",
          audioOnly: false,
        }),
      ).rejects.toThrow(CLIP_EMPTY_MESSAGE);
      expect(fs.existsSync(path.join(host.downloadDir, "Past.mp4"))).toBe(false);
      expect(useHistoryStore.getState().entries).toEqual([]);
    });
  },
);
