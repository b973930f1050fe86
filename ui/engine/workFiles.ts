// Which files in a job's folder are a run's work (partial files, a step's output, unmerged
// streams) rather than files it finished: the work stays for a resume, the finished files are placed.

// What an unfinished download leaves: a file or a fragment being written, aria2c's control files
// (with the copy aria2c writes one through), yt-dlp's record of the fragments it has and the list
// of them it hands aria2c. No finished file's name ends so.
const PARTIAL = /(?:\.part|\.part-Frag\d+|\.aria2|\.aria2__temp|\.ytdl|\.frag\.urls)$/;

/** Whether a file (a name, or a path) is a partial file of yt-dlp's or a downloader's. */
export const isPartialFile = (file: string) => PARTIAL.test(file);
export const MEDIA_EXTENSION =
  "(?:mp4|m4v|mov|webm|mkv|flv|3gp|ts|m4a|mka|weba|aac|mp3|ogg|oga|opus|wav|flac)";
// What follows a download's name in a step's output beside it, "{name}.temp.{ext}" (ffmpeg under
// yt-dlp) or "{name}.converting.{ext}" (the app's conversion), of the download or of one of its
// streams, and in the streams of one download before they are merged, "{name}.f{format id}.{ext}"
// (media extensions only: "{name}.fr.vtt" is a subtitle).
const STEP_OUTPUT_AFTER_NAME = /^(?:f[^.]+\.)?(?:temp|converting)\.[^.]+$/;
const STREAM_AFTER_NAME = new RegExp(`^f[^.]+\\.${MEDIA_EXTENSION}$`);

export interface RunNames {
  /** Whether `name` (a file name without its extension) is the name of one of the run's downloads. */
  isDownloadName: (name: string) => boolean;
  /** Whether the run kept the merged streams of the download of that name ("-k"). */
  keepsStreamsOf: (name: string) => boolean;
}

/**
 * Whether a file is work of a run rather than a file it finished: a partial file, or a step's
 * output or an unmerged stream of one of the run's own downloads. A name belongs to the longest
 * name of the run's downloads it begins with, so beside the downloads "Room" and "Room.temp",
 * "Room.temp.jpg" is the picture of the second, not a step's output of the first. A name that
 * merely reads like work ("Mt.fuji trip.mp4" beside "Mt.fuji trip.info.json") is a finished file
 * unless the run downloaded under the name it begins with; the files the run reports are never
 * asked about.
 */
export function isWorkFile(file: string, run: RunNames): boolean {
  if (isPartialFile(file)) return true;
  let owner = -1;
  for (let dot = file.indexOf("."); dot > 0; dot = file.indexOf(".", dot + 1))
    if (run.isDownloadName(file.slice(0, dot))) owner = dot;
  if (owner < 0) return false;
  const rest = file.slice(owner + 1);
  if (STEP_OUTPUT_AFTER_NAME.test(rest)) return true;
  return STREAM_AFTER_NAME.test(rest) && !run.keepsStreamsOf(file.slice(0, owner));
}

/** A file's name without its extension. */
export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}
