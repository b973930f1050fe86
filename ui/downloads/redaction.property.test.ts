import fc from "fast-check";
import { commandText, redactSecrets } from "../engine/commandBuilder";
import { redactLogLine, redactUserPath, setHomeDirForRedaction } from "./redaction";

// Names and secrets of the characters they really hold: no separators, no blanks.
const name = fc.stringMatching(/^[A-Za-z0-9][A-Za-z0-9._-]{2,15}$/);
const secret = fc.stringMatching(/^[A-Za-z0-9=;%_-]{6,40}$/);
const around = fc.string({ maxLength: 40 }).map((text) => text.replace(/[\r\n]/g, " "));
const options = fc.record({ redactUrls: fc.boolean(), redactPaths: fc.boolean() });

afterEach(() => setHomeDirForRedaction(null));

describe("redaction, wherever the secret stands", () => {
  it("hides the user's folder name in Linux and Windows paths", () => {
    fc.assert(
      fc.property(name, around, around, (user, before, after) => {
        fc.pre(user.length > 3);
        for (const path of [`/home/${user}/Videos/a.mp4`, `C:\\Users\\${user}\\Videos`]) {
          const text = redactUserPath(`${before} ${path} ${after}`);
          expect(text).not.toContain(path.includes("/") ? `/home/${user}` : `\\Users\\${user}`);
        }
      }),
    );
  });

  it("hides a home folder outside /home", () => {
    fc.assert(
      fc.property(name, around, (user, after) => {
        setHomeDirForRedaction(`/srv/people/${user}`);
        expect(redactUserPath(`/srv/people/${user}/a.txt ${after}`)).not.toContain(
          `/srv/people/${user}/`,
        );
      }),
    );
  });

  it("drops the values of sign-in headers wherever a header stands, and a command's cookies file, whatever the options", () => {
    // Names a header has, which free text does not begin a line with; and sign-in names of one
    // word, which are headers only where a header stands.
    const headerName = fc.constantFrom(
      "Cookie",
      "Authorization",
      "Set-Cookie",
      "Proxy-Authorization",
      "X-Api-Key",
      "X-Auth-Token",
      "Ocp-Apim-Subscription-Key",
    );
    const anyName = fc.oneof(headerName, fc.constantFrom("Token", "Key", "Session", "Apikey"));
    fc.assert(
      fc.property(
        secret,
        name,
        around,
        options,
        headerName,
        anyName,
        (value, file, before, choice, header, signIn) => {
          // Text before a header stays: it must not hold the secret by chance.
          fc.pre(!before.includes(value));
          const lines = [
            `${before}\n${header}: session=${value}`,
            `STDERR: ${header}:  ${value}`,
            `send: b'GET /${encodeURIComponent(before)} HTTP/1.1\\r\\nHost: x.test\\r\\n${signIn}:  ${value}\\r\\nAccept: */*\\r\\n\\r\\n'`,
            `header: ${signIn}: ${value}; path=/`,
            `> ${signIn}: Bearer ${value}`,
            `[debug] ffmpeg command line: ffmpeg -headers 'Accept: */*\n${signIn}: ${value}\n' -i x`,
            `/usr/bin/yt-dlp --add-header "${signIn}: ${value}" --no-playlist`,
            `/usr/bin/yt-dlp --cookies "/tmp/${file} ${value}.txt" --no-playlist`,
            `yt-dlp -f best --cookies-from-browser ${value}`,
          ];
          for (const line of lines) expect(redactLogLine(line, choice)).not.toContain(value);
        },
      ),
    );
  });

  it("keeps free text that only looks like a header: a label of one word, a header's name in a title", () => {
    const label = fc.constantFrom("Key", "Session", "Token", "Password", "Secret", "User");
    const text = fc.stringMatching(/^[A-Za-z0-9][A-Za-z0-9 '.,!-]{0,30}$/);
    const lead = fc.constantFrom("[download] Destination: ", "[youtube] abc: ", "STDERR: ", "");
    const header = fc.constantFrom("cookie", "Cookie", "authorization", "Set-Cookie");
    fc.assert(
      fc.property(
        label,
        header,
        text,
        text,
        lead,
        options,
        (word, name, title, rest, at, choice) => {
          const lines = [`${at}${word}: ${rest}`, `${at}${title} ${name}: ${rest}`];
          for (const line of lines) expect(redactLogLine(line, choice)).toBe(line);
        },
      ),
    );
  });

  it("drops sign-in values in every form yt-dlp reads or hands on, and a header after them, in any order", () => {
    // Pieces of a yt-dlp list, each with the secret it carries, if any: first those that read
    // the same written with quotes or without, then those whose values hold blanks and that are
    // only ever written with quotes.
    const forms = (value: string, lead: string): string[][] => [
      [`-${lead}p`, value],
      [`-${lead}u${value}`],
      [`-${lead}2`, value],
      ["--passw", value],
      [`--video-password=${value}`],
      ["--client-certificate-password", value],
      ["--add-headers", `Authorization: Bearer ${value}`],
      ["-2", `Cookie: session=${value}`],
      ["--extractor-args", `generic:password=${value}`],
      ["--alias", "signin", `-${lead}p ${value}`, "--signin"],
      ["--alias", "signin", "--password {0}", "--signin", value],
      ["--downloader-args", `aria2c:--http-passwd=${value} -x 4`],
      ["--external-downloader-args", `aria2c:-k 1M --http-user ${value}`],
      ["--downloader-args", `ffmpeg_i:-headers 'Authorization: Bearer ${value}'`],
      ["--postprocessor-args", `ffmpeg:-headers "Cookie: id=${value}" -y`],
    ];
    const quotedOnly = (form: number) => form >= 9;
    const lead = fc.stringMatching(/^[vixk]{0,2}$/);
    const piece = fc.tuple(fc.nat(14), lead);
    const plain = fc.constantFrom(["-f", "best"], ["-x"], ["https://site.example/v"], ["-N", "4"]);
    fc.assert(
      fc.property(
        // yt-dlp ends the value of an extractor argument at a ";".
        secret.map((text) => text.replace(/;/g, "%")),
        fc.array(fc.oneof(piece, plain), { minLength: 1, maxLength: 5 }),
        options,
        (value, pieces, choice) => {
          const args = pieces.flatMap((item) =>
            typeof item[0] === "number" ? forms(value, item[1] as string)[item[0]] : item,
          );
          const command = commandText("/usr/bin/yt-dlp", args);
          expect(redactLogLine(command, choice)).not.toContain(value);
          if (pieces.some((item) => typeof item[0] === "number" && quotedOnly(item[0]))) return;
          const joined = ["/usr/bin/yt-dlp", ...args].join(" ");
          expect(redactLogLine(joined, choice)).not.toContain(value);
        },
      ),
    );
  });

  it("shortens a link whole, with or without a user and password", () => {
    const link = fc.record({
      user: fc.option(fc.tuple(name, secret), { nil: undefined }),
      host: fc.constantFrom("example.com", "www.site.example", "127.0.0.1"),
      port: fc.option(fc.integer({ min: 1, max: 65535 }), { nil: undefined }),
      path: fc.stringMatching(/^(\/[a-z0-9]{1,8}){0,3}\/?$/),
      query: secret,
    });
    fc.assert(
      fc.property(link, around, around, ({ user, host, port, path, query }, before, after) => {
        // The text around the link must not hold a secret by chance ("toString" is one).
        const secrets = user ? [user[1], query] : [query];
        fc.pre(secrets.every((secret) => !`${before} ${after}`.includes(secret)));
        const credentials = user ? `${user[0]}:${user[1]}@` : "";
        const address = `https://${credentials}${host}${port ? `:${port}` : ""}${path}`;
        const text = redactLogLine(`${before} ${address}?token=${query} ${after}`, {
          redactUrls: true,
          redactPaths: false,
        });
        const site = host.replace(/^www\./, "") + path.replace(/\/+$/, "");
        expect(text).toContain(` ${site} `);
        expect(text).not.toContain(query);
        if (user) expect(text).not.toContain(user[1]);
      }),
    );
  });

  it("removes the cookies path from any text the engine logs", () => {
    fc.assert(
      fc.property(name, secret, around, around, (folder, file, before, after) => {
        const path = `/home/u/${folder}/${file}.txt`;
        const traceback = `${before}FileNotFoundError: '${path}'${after}`;
        const escaped = `${before}${path.replace(/\//g, "\\")}`;
        expect(redactSecrets(traceback, path)).not.toContain(path);
        const windows = path.replace(/\//g, "\\");
        expect(redactSecrets(escaped, windows)).not.toContain(windows);
        expect(redactSecrets(`yt-dlp --cookies ${path} y`, "")).not.toContain(path);
      }),
    );
  });
});
