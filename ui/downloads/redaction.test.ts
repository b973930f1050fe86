import {
  firstCharacters,
  redactLogLine,
  redactUserPath,
  setHomeDirForRedaction,
  shortenUrl,
} from "./redaction";

const BOTH = { redactUrls: true, redactPaths: true };
const NONE = { redactUrls: false, redactPaths: false };

afterEach(() => setHomeDirForRedaction(null));

describe("shortenUrl", () => {
  it.each([
    [
      "query, fragment and www. go",
      "https://WWW.ExampleTube.com/watch?v=abc#t=10",
      "exampletube.com/watch",
    ],
    ["a root path leaves the host alone", "https://site.example/", "site.example"],
    [
      "trailing slashes go, the m. label stays",
      "http://m.site.example/a/b//",
      "m.site.example/a/b",
    ],
    ["credentials and port go", "https://user:pw@host.example:8443/p", "host.example/p"],
    ["not a link", "not a link", "not a link"],
    ["a bare scheme does not parse", "https://", "https://"],
  ])("%s", (_case, input, expected) => {
    expect(shortenUrl(input)).toBe(expected);
  });
});

describe("redactUserPath", () => {
  it.each([
    [
      "a Windows file below the user folder",
      "C:\\Users\\Ann Lee\\Videos\\a.mp4",
      "C:\\Users\\…\\Videos\\a.mp4",
    ],
    ["drive and case as written, Users capitalised", "d:\\users\\Ann Lee", "d:\\Users\\…"],
    [
      "doubled backslashes as in JSON",
      '"C:\\\\Users\\\\bob\\\\x.json"',
      '"C:\\\\Users\\\\…\\\\x.json"',
    ],
    ["a drive without a Users folder", "E:\\Media\\a.mp4", "E:\\Media\\a.mp4"],
    ["a Linux file below /home", "/home/ann/Videos/a.mp4", "/home/…/Videos/a.mp4"],
    ["a Linux user folder ending the text", "saved in /home/ann lee", "saved in /home/…"],
    ["a file link to /home", "file:///home/ann/a.mp4", "file:///home/…/a.mp4"],
    [
      "/home inside a site's path is no user folder",
      "example.com/home/page",
      "example.com/home/page",
    ],
    ["another Linux folder", "/srv/media/a.mp4", "/srv/media/a.mp4"],
    ["a value that is not text", 42, "42"],
  ])("%s", (_case, input, expected) => {
    expect(redactUserPath(input)).toBe(expected);
  });

  it("writes the running user's home folder as ~, and nothing that merely begins like it", () => {
    setHomeDirForRedaction("/var/lib/ann/");
    expect(redactUserPath("/var/lib/ann/.config/x and /var/lib/anne/y")).toBe(
      "~/.config/x and /var/lib/anne/y",
    );
    setHomeDirForRedaction("/home/ann");
    expect(redactUserPath("/home/ann/Videos, /home/ann and /home/bob/x")).toBe(
      "~/Videos, ~ and /home/…/x",
    );
    setHomeDirForRedaction("/");
    expect(redactUserPath("/etc/hosts")).toBe("/etc/hosts");
  });
});

describe("redactLogLine", () => {
  it.each<[string, string, typeof BOTH, string]>([
    [
      "a command with cookies and a link",
      "yt-dlp --cookies C:\\Users\\ann\\c.txt https://www.site.example/watch?v=1",
      BOTH,
      "yt-dlp --cookies (REDACTED) site.example/watch",
    ],
    [
      "a link followed by a bracket keeps the bracket",
      "failed (https://site.example/a?b=1) again",
      BOTH,
      "failed (site.example/a) again",
    ],
    [
      "words around a user folder with a blank stay",
      "Saved C:\\Users\\Ann Lee\\Videos\\a.mp4 fine",
      BOTH,
      "Saved C:\\Users\\…\\Videos\\a.mp4 fine",
    ],
    [
      "with both options off links and paths stay, secrets go",
      "GET https://site.example/a /home/ann/x\nAuthorization: Bearer abc",
      NONE,
      "GET https://site.example/a /home/ann/x\nAuthorization: (REDACTED)",
    ],
    [
      "the headers of a request --print-traffic prints, every one on its line",
      "send: b'GET /v HTTP/1.1\\r\\nHost: www.site.example\\r\\nX-Api-Key:  k1\\r\\nToken: t2\\r\\n\\r\\n'",
      BOTH,
      "send: b'GET /v HTTP/1.1\\r\\nHost: www.site.example\\r\\nX-Api-Key:  (REDACTED)\\r\\nToken: (REDACTED)\\r\\n\\r\\n'",
    ],
    [
      "a signed link's query in a request's target and a relative redirect, shortened as links are",
      "send: b'GET /v?id=1&token=t1&sig=s2 HTTP/1.1\\r\\nHost: site.example\\r\\n\\r\\n'\nheader: Location: /w.mp4?sig=s3#t=1",
      BOTH,
      "send: b'GET /v HTTP/1.1\\r\\nHost: site.example\\r\\n\\r\\n'\nheader: Location: /w.mp4",
    ],
    [
      "the same with links kept: only the query's sign-in values go",
      "send: b'GET /v?id=1&token=t1&sig=s2 HTTP/1.1\\r\\nHost: site.example\\r\\n\\r\\n'\nheader: Location: /w.mp4?sig=s3#t=1",
      NONE,
      "send: b'GET /v?id=1&token=(REDACTED)&sig=(REDACTED) HTTP/1.1\\r\\nHost: site.example\\r\\n\\r\\n'\nheader: Location: /w.mp4?sig=(REDACTED)#t=1",
    ],
    [
      "a header's name inside a title, and a line of free text shaped like a header",
      "[download] Destination: Grandma's cookie: recipe.mp4\nKey: C minor",
      NONE,
      "[download] Destination: Grandma's cookie: recipe.mp4\nKey: C minor",
    ],
    ["a Set-Cookie header", "Set-Cookie: id=1; path=/", NONE, "Set-Cookie: (REDACTED)"],
    [
      "headers on every line",
      "cookie: a\nAUTHORIZATION:x\nok",
      NONE,
      "cookie: (REDACTED)\nAUTHORIZATION:(REDACTED)\nok",
    ],
    [
      "cookies from a browser",
      "yt-dlp --Cookies-From-Browser firefox https://x.example",
      NONE,
      "yt-dlp --Cookies-From-Browser (REDACTED) https://x.example",
    ],
    [
      "a quoted cookies path with blanks and an escaped quote",
      'yt-dlp --cookies "/home/a b/\\"c.txt" next',
      NONE,
      "yt-dlp --cookies (REDACTED) next",
    ],
    [
      "a value the engine redacted already",
      "yt-dlp --cookies (path redacted) https://x.example",
      NONE,
      "yt-dlp --cookies (REDACTED) https://x.example",
    ],
    ["an option glued to a word", "x--cookies a", NONE, "x--cookies a"],
    [
      "a header after a sign-in option",
      "yt-dlp -2 Cookie: session=abc",
      NONE,
      "yt-dlp -2 (REDACTED) (REDACTED)",
    ],
    [
      "a password in a cluster of short options",
      "Executing Command:\n/usr/bin/yt-dlp -ixp hunter2 -vphunter3 https://www.site.example/v",
      BOTH,
      "Executing Command:\n/usr/bin/yt-dlp -ixp (REDACTED) -vp(REDACTED) site.example/v",
    ],
    // A title or a message of a tool's is no argument list, whatever words it holds.
    ["free text that names the option", "--cookies a b", NONE, "--cookies a b"],
    [
      "a title after yt-dlp's label",
      "[download] Destination: Use --cookies-from-browser firefox -p x.mp4",
      NONE,
      "[download] Destination: Use --cookies-from-browser firefox -p x.mp4",
    ],
    [
      "a link with a user and password is shortened whole",
      "GET https://user:pw@example.com:8443/path?token=T#f done",
      BOTH,
      "GET example.com/path done",
    ],
    [
      "a proxy address with credentials in an option",
      "yt-dlp --proxy=http://me:pw@proxy.example:3128/ https://www.site.example/v?sig=S",
      BOTH,
      "yt-dlp --proxy=proxy.example site.example/v",
    ],
    [
      "without link redaction only the credentials go: the user, the password and a signed query's token",
      "GET https://user:pw@example.com:8443/path?id=1&token=T",
      NONE,
      "GET https://(REDACTED)@example.com:8443/path?id=1&token=(REDACTED)",
    ],
  ])("%s", (_case, line, options, expected) => {
    expect(redactLogLine(line, options)).toBe(expected);
  });
});

describe("firstCharacters", () => {
  it("counts characters, never cutting one in two", () => {
    const text = "a😀b😀c";
    expect(firstCharacters(text, 2)).toBe("a😀");
    expect(firstCharacters(text, 10)).toBe(text);
    expect(firstCharacters("😀".repeat(700), 600)).toHaveLength(1200);
  });
});
