// User presets whose arguments hand a secret on: to an alias, an extractor, a downloader or a
// post-processor. Every secret holds "hunter", which nothing else in them does.

export const SECRET_PRESETS: { name: string; args: string[] }[] = [
  { name: "Alias", args: ["--alias", "signin", "--password hunter1", "--signin"] },
  { name: "Extractor", args: ["--extractor-args", "generic:password=hunter2"] },
  { name: "Downloader", args: ["--downloader-args", "aria2c:--http-passwd=hunter3 -x 4"] },
  {
    name: "External downloader",
    args: ["--external-downloader-args", "aria2c:--http-user=me --http-passwd hunter4"],
  },
  {
    name: "Header to ffmpeg",
    args: ["--downloader-args", "ffmpeg_i:-headers 'Authorization: Bearer hunter5'"],
  },
  {
    name: "Cookie to a post-processor",
    args: ["--postprocessor-args", "ffmpeg:-headers 'Cookie: id=hunter6' -y"],
  },
];
