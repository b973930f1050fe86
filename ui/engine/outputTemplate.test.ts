import { folderWithin, templateGuard } from "./outputTemplate";

describe("where an output template can lead", () => {
  it.each([
    ["climbs with '..' around a field", "../.config/autostart/%(ext)s/../evil.desktop"],
    ["an absolute path", "/home/u/.bashrc"],
    ["the home folder", "~/.bashrc"],
    ["an environment variable", "$HOME/.bashrc"],
    ["a '..' folder at the end", "%(title)s/.."],
    ["a field's default", "%(nope|..)s/%(nope|..)s/x"],
    ["a field's replacement", "%(title&..|)s/x"],
    ["a date format of dots", "%(epoch>..)s/x"],
    ["a default and a dot", ".%(nope|.)s/x"],
    ["a default cut to one dot", "%(nope|..).1s./x"],
    ["a field cut to nothing", "%(title).0s../x"],
    ["a default beside other choices", "%(a,b|x,..)s/x"],
  ])("refuses %s", (_case, template) => {
    expect(templateGuard(template)).toEqual({ leaves: true });
  });

  it.each([
    ["the default name", "%(title)s [video] [0b7c2c6e-3f1a-4d2b-9c8e-1a2b3c4d5e6f].%(ext)s", []],
    ["a title and its extension", "%(title)s.%(ext)s", []],
    ["a title cut by bytes", "%(title).150B [%(id)s].%(ext)s", []],
    ["dots between fields", "%(title)s..%(ext)s", []],
    ["a date folder", "%(upload_date>%Y.%m)s/%(title)s.%(ext)s", []],
    ["a number folder", "%(playlist_index)03d/%(title)s.%(ext)s", []],
    ["a hidden folder of its own", ".clips/%(title)s.%(ext)s", []],
    ["three dots", ".../%(title)s.%(ext)s", []],
    ["dots inside a name", "a..b/%(title)s.%(ext)s", []],
    ["an uploader folder", "%(uploader)s/%(title)s.%(ext)s", ["uploader"]],
    ["two fields as one folder", "%(uploader)s%(channel)s/x.%(ext)s", ["uploader", "channel"]],
    ["a field and a dot", "%(title)s./x", ["title"]],
    ["a field with a fallback", "%(uploader,channel|)s/x", ["uploader", "channel"]],
    ["a literal percent", "100%%/%(title)s.%(ext)s", []],
  ])("keeps %s inside, guarding the site's values of %j", (_case, template, fields) => {
    expect(templateGuard(template)).toEqual({ leaves: false, guardedFields: fields });
  });
});

describe("folders inside the user's folders", () => {
  const chosen = ["/home/u/Downloads", "/media/disk/Clips/"];
  it.each([
    ["the folder itself", "/home/u/Downloads", "/home/u/Downloads"],
    ["a folder below it", "/home/u/Downloads/Music/", "/home/u/Downloads/Music"],
    ["one that climbs back in", "/home/u/Downloads/x/../y", "/home/u/Downloads/y"],
    ["another chosen folder", "/media/disk/Clips/a", "/media/disk/Clips/a"],
    ["one that climbs out", "/home/u/Downloads/../.config/autostart", undefined],
    ["a folder beside it with the same start", "/home/u/Downloads-old", undefined],
    ["the home folder", "~/Downloads", undefined],
    ["a relative folder", "Downloads/x", undefined],
    ["a folder elsewhere", "/etc", undefined],
    ["an empty text", "", undefined],
  ])("%s", (_case, folder, kept) => {
    expect(folderWithin(folder, chosen)).toBe(kept);
  });
});
