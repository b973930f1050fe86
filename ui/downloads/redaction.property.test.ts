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

  it("drops cookie and authorization values and the cookies file, whatever the options", () => {
    fc.assert(
      fc.property(secret, name, around, options, (value, file, before, choice) => {
        const lines = [
          `${before} Cookie: session=${value}`,
          `${before} Authorization: Bearer ${value}`,
          `${before} --cookies "/tmp/${file} ${value}.txt" --no-playlist`,
          `${before} --cookies-from-browser ${value}`,
        ];
        for (const line of lines) expect(redactLogLine(line, choice)).not.toContain(value);
      }),
    );
  });

  it("drops sign-in values in every form yt-dlp reads, and a header after them, in any order", () => {
    // Pieces of a yt-dlp list, each with the secret it carries, if any.
    const forms = (value: string, lead: string): string[][] => [
      [`-${lead}p`, value],
      [`-${lead}u${value}`],
      [`-${lead}2`, value],
      ["--passw", value],
      [`--video-password=${value}`],
      ["--client-certificate-password", value],
      ["--add-headers", `Authorization: Bearer ${value}`],
      ["-2", `Cookie: session=${value}`],
    ];
    const lead = fc.stringMatching(/^[vixk]{0,2}$/);
    const piece = fc.tuple(fc.nat(7), lead);
    const plain = fc.constantFrom(["-f", "best"], ["-x"], ["https://site.example/v"], ["-N", "4"]);
    fc.assert(
      fc.property(
        secret,
        fc.array(fc.oneof(piece, plain), { minLength: 1, maxLength: 5 }),
        options,
        (value, pieces, choice) => {
          const args = pieces.flatMap((item) =>
            typeof item[0] === "number" ? forms(value, item[1] as string)[item[0]] : item,
          );
          const command = commandText("/usr/bin/yt-dlp", args);
          expect(redactLogLine(command, choice)).not.toContain(value);
          const joined = ["/usr/bin/yt-dlp", ...args].join(" ");
          expect(redactLogLine(joined, choice)).not.toContain(value);
        },
      ),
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
        expect(redactSecrets(`x --cookies ${path} y`, "")).not.toContain(path);
      }),
    );
  });
});
