import fc from "fast-check";
import {
  readWithYtDlp,
  YT_DLP_PARSER_MS,
  ytDlpMissing,
  ytDlpOptionsWithValues,
  type YtDlpReading,
} from "../test/ytDlpReader";
import { hideLinkSecrets, redactSecretArgs, redactSecretText } from "./secrets";

const URL = "https://site.example/v";

describe("redactSecretArgs", () => {
  it.each<[string, string[], string[]]>([
    [
      "short options in clusters, the password apart or joined",
      ["-vp", "pw1", "-vppw2", "-ixp", "pw3", "-ip", "pw4", URL],
      ["-vp", "(REDACTED)", "-vp(REDACTED)", "-ixp", "(REDACTED)", "-ip", "(REDACTED)", URL],
    ],
    [
      "user name and two-factor code in clusters",
      ["-iu", "me", "-v2", "123456", "-ku", "-x"],
      ["-iu", "(REDACTED)", "-v2", "(REDACTED)", "-ku", "(REDACTED)"],
    ],
    [
      "the client certificate's password, whole and abbreviated",
      ["--client-certificate-password", "c1", "--client-certificate-pass=c2"],
      ["--client-certificate-password", "(REDACTED)", "--client-certificate-pass=(REDACTED)"],
    ],
    [
      "headers that sign in, and one that does not",
      [
        "--add-headers",
        "Cookie: session=abc",
        "--add-headers=Authorization:Bearer t",
        "--add-head",
        "X-Api-Key:k",
        "--add-headers",
        "Referer:https://x.example/",
      ],
      [
        "--add-headers",
        "(REDACTED)",
        "--add-headers=(REDACTED)",
        "--add-head",
        "(REDACTED)",
        "--add-headers",
        "Referer:https://x.example/",
      ],
    ],
    [
      "a header given as the two-factor code",
      ["-2", "Cookie: session=abc", URL],
      ["-2", "(REDACTED)", URL],
    ],
    [
      "the cookies file and browser, apart and joined",
      ["--cookies", "/home/a/c.txt", "--cookies-from-browser=firefox"],
      ["--cookies", "(path redacted)", "--cookies-from-browser=(path redacted)"],
    ],
    [
      "a proxy's and a link's user and password, the address kept",
      [
        "--proxy",
        "http://me:pw@127.0.0.1:3128",
        "--proxy=socks5://u:p@h:1080/",
        "https://a:b@x.example/v",
      ],
      [
        "--proxy",
        "http://(REDACTED)@127.0.0.1:3128",
        "--proxy=socks5://(REDACTED)@h:1080/",
        "https://(REDACTED)@x.example/v",
      ],
    ],
    [
      "user information up to the last @ before the host: an e-mail address, a ' or @ in a password",
      [
        "https://me@mail.test:pw1@x.example/v",
        "--proxy",
        "http://me@mail.test:pw2@proxy.test:3128",
        "https://me:it'spw3@x.example/v",
        "--proxy=socks5://me:p@sspw4@[::1]:1080",
      ],
      [
        "https://(REDACTED)@x.example/v",
        "--proxy",
        "http://(REDACTED)@proxy.test:3128",
        "https://(REDACTED)@x.example/v",
        "--proxy=socks5://(REDACTED)@[::1]:1080",
      ],
    ],
    [
      "proxies without a scheme, their address kept",
      [
        "--proxy",
        "me:pw1@proxy.test:3128",
        "--geo-verification-proxy=me@mail.test:pw2@proxy.test:3128",
        "--cn-verification-proxy",
        "me@proxy.test",
      ],
      [
        "--proxy",
        "(REDACTED)@proxy.test:3128",
        "--geo-verification-proxy=(REDACTED)@proxy.test:3128",
        "--cn-verification-proxy",
        "(REDACTED)@proxy.test",
      ],
    ],
    [
      "curl's sign-in letters in the downloader's arguments: joined, apart, in a cluster",
      [
        "--external-downloader-args",
        "curl:-ume:pw1 -sSU pme:pw2 -b sid=pw3 -x me:pw4@proxy.test:3128 --retry 3",
        "--downloader-args",
        "curl,aria2c:-Lu me:pw5",
      ],
      [
        "--external-downloader-args",
        "curl:-u(REDACTED) -sSU (REDACTED) -b (REDACTED) -x (REDACTED)@proxy.test:3128 --retry 3",
        "--downloader-args",
        "curl,aria2c:-Lu (REDACTED)",
      ],
    ],
    [
      "letters of other programs that sign in only for curl, and ffmpeg's one-dash names",
      [
        "--downloader-args",
        "aria2c:-x 16 -u 100K",
        "--ppa",
        "ffmpeg:-b:a 192k -ar 44100",
        "--downloader-args",
        "ffmpeg:-http_proxy http://me:pw1@proxy.test:3128",
      ],
      [
        "--downloader-args",
        "aria2c:-x 16 -u 100K",
        "--ppa",
        "ffmpeg:-b:a 192k -ar 44100",
        "--downloader-args",
        "ffmpeg:-http_proxy http://(REDACTED)@proxy.test:3128",
      ],
    ],
    [
      "where the program is not named, every reading of a one-dash word",
      ["--downloader-args", "-uuser:pw1 -x 4", "--downloader-args", "-headers x -cookies pw2"],
      [
        "--downloader-args",
        "-u(REDACTED) -x 4",
        "--downloader-args",
        "-headers x -cookies (REDACTED)",
      ],
    ],
    [
      "the values of an option yt-dlp does not know: an alias another list defines",
      [
        "--signin",
        "pw1",
        "pw2",
        "-f",
        "best",
        "--sign=pw3",
        "-xZ",
        "pw4",
        "-Zpw5",
        "--login",
        "pw6",
        URL,
      ],
      [
        "--signin",
        "(REDACTED)",
        "(REDACTED)",
        "-f",
        "best",
        "--sign=(REDACTED)",
        "-xZ",
        "(REDACTED)",
        "-Z(REDACTED)",
        "--login",
        "(REDACTED)",
        URL,
      ],
    ],
    [
      "an alias's expansion, and the values of its use, its name kept",
      [
        "--alias",
        "signin",
        "--password hunter2",
        "--alias=get,-G",
        "--video-password {0}",
        "--get",
        "pw",
      ],
      ["--alias", "signin", "(REDACTED)", "--alias=get,-G", "(REDACTED)", "--get", "(REDACTED)"],
    ],
    [
      "a short alias in a cluster, and an expansion that takes the argument after its use",
      [
        "--alias",
        "-G",
        "-ip {0}",
        "-xG",
        "pw",
        "--alias",
        "key",
        "--password",
        "--key",
        "pw2",
        "-f",
        "b",
      ],
      [
        "--alias",
        "-G",
        "(REDACTED)",
        "-xG",
        "(REDACTED)",
        "--alias",
        "key",
        "(REDACTED)",
        "--key",
        "(REDACTED)",
        "-f",
        "b",
      ],
    ],
    [
      "sign-in keys of extractor arguments, other keys kept",
      [
        "--extractor-args",
        "generic:password=pw;impersonate",
        "--extractor-args=youtube:player_client=web;innertube-key=K1;po_token=T1",
        "--extractor-a",
        "vimeo:user_name=me",
      ],
      [
        "--extractor-args",
        "generic:password=(REDACTED);impersonate",
        "--extractor-args=youtube:player_client=web;innertube-key=(REDACTED);po_token=(REDACTED)",
        "--extractor-a",
        "vimeo:user_name=(REDACTED)",
      ],
    ],
    [
      "aria2c's sign-in options in the downloader's arguments, joined and apart",
      [
        "--downloader-args",
        "aria2c:--http-user=me --http-passwd=pw1 -x 4",
        "--external-downloader-args",
        "aria2c:--rpc-secret s2 --ftp-passwd='p w' --all-proxy-passwd=p3 --rpc-user=u -k 1M",
        "--external-downloader-args=curl:-u me:pw4 --retry 3",
      ],
      [
        "--downloader-args",
        "aria2c:--http-user=(REDACTED) --http-passwd=(REDACTED) -x 4",
        "--external-downloader-args",
        "aria2c:--rpc-secret (REDACTED) --ftp-passwd=(REDACTED) --all-proxy-passwd=(REDACTED) --rpc-user=(REDACTED) -k 1M",
        "--external-downloader-args=curl:-u (REDACTED) --retry 3",
      ],
    ],
    [
      "sign-in headers in a downloader's or a post-processor's arguments",
      [
        "--downloader-args",
        "ffmpeg_i:-headers 'Authorization: Bearer t1' -y",
        "--ppa",
        'Merger+ffmpeg_i1:-headers "Cookie: c=1"',
        "--postprocessor-args",
        "aria2c:--header=Proxy-Authorization:Basic t2 --header 'Referer: https://x.example/'",
        "--downloader-args",
        "wget:--header Authorization: Bearer t3 -q",
      ],
      [
        "--downloader-args",
        "ffmpeg_i:-headers 'Authorization: (REDACTED)' -y",
        "--ppa",
        "Merger+ffmpeg_i1:-headers 'Cookie: (REDACTED)'",
        "--postprocessor-args",
        "aria2c:--header=Proxy-Authorization:(REDACTED) (REDACTED) --header 'Referer: https://x.example/'",
        "--downloader-args",
        "wget:--header Authorization: (REDACTED) (REDACTED) -q",
      ],
    ],
  ])("%s", (_case, args, expected) => {
    expect(redactSecretArgs(args)).toEqual(expected);
  });

  it.each<[string, string[]]>([
    ["a letter that takes a value, which ends the cluster", ["-fp", "best", "-o", "-p", URL]],
    ["links after --, which are no options", ["--", "-p", URL]],
    [
      "addresses without credentials, and an at sign in a path, a query or a handle",
      [
        "--proxy",
        "http://127.0.0.1:3128",
        "--geo-verification-proxy",
        "proxy.test:3128",
        "https://x.example/@user/v",
        "https://x.example/v?by=@me",
        "@channel",
      ],
    ],
    [
      "tool arguments without secrets, an option that turns cookies off too",
      [
        "--downloader-args",
        "aria2c:-x 16 --summary-interval=1",
        "--external-downloader-args=wget:--no-cookies -q",
        "--ppa",
        "ffmpeg:-vf 'crop=ih:ih'",
      ],
    ],
  ])("leaves as it is: %s", (_case, args) => {
    expect(redactSecretArgs(args)).toEqual(args);
  });
});

describe("redactSecretText", () => {
  it.each<[string, string, string]>([
    [
      "a yt-dlp command line reads clusters and joined values",
      "Executing Command:\n/usr/bin/yt-dlp -vphunter2 -ixp hunter3 --passw=h4 https://x.example/v",
      "Executing Command:\n/usr/bin/yt-dlp -vp(REDACTED) -ixp (REDACTED) --passw=(REDACTED) https://x.example/v",
    ],
    [
      "yt-dlp's own debug line",
      "[debug] Command-line config: ['-vp', 'hunter2', '--client-certificate-password', \"it's\", '-s']",
      "[debug] Command-line config: ['-vp', (REDACTED), '--client-certificate-password', (REDACTED), '-s']",
    ],
    [
      "a header after a sign-in option",
      "yt-dlp -2 Cookie: session=abc",
      "yt-dlp -2 (REDACTED) (REDACTED)",
    ],
    [
      "a quoted value with blanks",
      'yt-dlp --password "a b" -u me URL',
      "yt-dlp --password (REDACTED) -u (REDACTED) URL",
    ],
    [
      "ffmpeg's options that begin like yt-dlp's keep their values",
      "/usr/bin/ffmpeg -i a.mp4 -pix_fmt yuv420p -preset slow -pass 1 -progress pipe:1",
      "/usr/bin/ffmpeg -i a.mp4 -pix_fmt yuv420p -preset slow -pass 1 -progress pipe:1",
    ],
    [
      "the cookies options in any letter case",
      "yt-dlp --COOKIES '/a b/c.txt' -f best",
      "yt-dlp --COOKIES (REDACTED) (REDACTED) -f best",
    ],
    [
      "yt-dlp's proxy map",
      "[debug] Proxy map: {'all': 'http://me:pw@proxy.example:3128'}",
      "[debug] Proxy map: {'all': 'http://(REDACTED)@proxy.example:3128'}",
    ],
    ["text without options", "Downloaded - part 2 of 3", "Downloaded - part 2 of 3"],
    [
      "an alias and the arguments of tools in a logged command line",
      '/usr/bin/yt-dlp --alias signin "--password {0}" --signin pw1 --extractor-args generic:password=pw2 --downloader-args "aria2c:--http-passwd=pw3 -x 4" URL',
      '/usr/bin/yt-dlp --alias signin (REDACTED) --signin (REDACTED) --extractor-args generic:password=(REDACTED) --downloader-args "aria2c:--http-passwd=(REDACTED) -x 4" URL',
    ],
    [
      "the same in yt-dlp's own debug line",
      "[debug] Command-line config: ['--alias', 'signin', '--password pw1', '--external-downloader-args', 'aria2c:--rpc-secret pw2']",
      "[debug] Command-line config: ['--alias', 'signin', (REDACTED), '--external-downloader-args', 'aria2c:--rpc-secret (REDACTED)']",
    ],
    [
      "a logged command that quotes a link with a ' in its password, and a proxy without a scheme",
      `/usr/bin/yt-dlp --proxy "socks5://me:it's pw1@proxy.test:1080" "https://me@mail.test:pw2@x.example/v" --proxy me:pw3@proxy.test:1`,
      '/usr/bin/yt-dlp --proxy "socks5://(REDACTED)@proxy.test:1080" "https://(REDACTED)@x.example/v" --proxy (REDACTED)@proxy.test:1',
    ],
    [
      "yt-dlp's debug lines: its command line, and its proxy map of a proxy without a scheme",
      "[debug] Command-line config: ['--proxy', 'me:pw1@proxy.test:1', '--signin', 'pw2', \"https://me:it'spw3@x.example/v\"]\n" +
        "[debug] Proxy map: {'http': 'me:pw1@proxy.test:1', 'https': 'me:pw1@proxy.test:1'}",
      "[debug] Command-line config: ['--proxy', '(REDACTED)@proxy.test:1', '--signin', (REDACTED), \"https://(REDACTED)@x.example/v\"]\n" +
        "[debug] Proxy map: {'http': '(REDACTED)@proxy.test:1', 'https': '(REDACTED)@proxy.test:1'}",
    ],
    [
      "curl's command line as yt-dlp prints it",
      "[debug] curl command line: curl --location -o /tmp/v.mp4 -ume:pw1 -U pme:pw2 -b sid=pw3 -- https://x.example/v",
      "[debug] curl command line: curl --location -o /tmp/v.mp4 -u(REDACTED) -U (REDACTED) -b (REDACTED) -- https://x.example/v",
    ],
    [
      "aria2c's command line as yt-dlp prints it",
      "[debug] aria2c command line: aria2c -c --http-user me --http-passwd=pw1 -- https://x.example/v.mp4",
      "[debug] aria2c command line: aria2c -c --http-user (REDACTED) --http-passwd=(REDACTED) -- https://x.example/v.mp4",
    ],
  ])("%s", (_case, text, expected) => {
    expect(redactSecretText(text)).toBe(expected);
  });

  it.each([
    "/bin/yt-dlp -vpX --add-headers 'Cookie: a' -u 'b c' URL",
    '/bin/yt-dlp --alias a "--password {0}" --a X --extractor-args "generic:password=X;key=Y" --downloader-args "aria2c:--http-passwd=X --rpc-secret=Y" URL --ppa "ffmpeg:-headers \'Cookie: a\'"',
    `/bin/yt-dlp --proxy me:p@ss@h:1 --signin X Y "https://me@m.test:it's X@h/v" --downloader-args "curl:-uuser:X -b c=1"`,
    "[debug] curl command line: curl -ume:X -x me:p@h:1 -- https://h/v",
    `/bin/yt-dlp --exec "sh -c 'curl -u me:X y && echo ok'" --use-postprocessor "Exec:exec_cmd=wget --password=X z;when=after_move" URL`,
    "send: b'GET / HTTP/1.1\\r\\nX-Api-Key:  X\\r\\nCookie: a=1; b=X\\r\\n\\r\\n'",
  ])("is unchanged by a second pass: %s", (text) => {
    const once = redactSecretText(text);
    expect(redactSecretText(once)).toBe(once);
  });
});

// yt-dlp names a page by its link's last segment, the query with it ("[generic] v?id=7&token=…:
// Downloading webpage"), so a query's sign-in values are hidden wherever a query stands in a text;
// a sentence's "?" or "#", and the signs that end a sentence after a query, stay as they were.
describe("a query in a text", () => {
  it.each<[string, string, string]>([
    [
      "after yt-dlp's page name",
      "[generic] v?id=7&token=hunter2: Downloading webpage",
      "[generic] v?id=7&token=(REDACTED): Downloading webpage",
    ],
    [
      "in a file name, before a sentence's end",
      "Saved a.mp4?x=1&sig=hunter3. Next: b?Key=hunter4!",
      "Saved a.mp4?x=1&sig=(REDACTED). Next: b?Key=(REDACTED)!",
    ],
    [
      "in quotes, with a value holding a dot",
      "'v?access_token=hunter5.6' \"w#password=hunter7\"",
      "'v?access_token=(REDACTED)' \"w#password=(REDACTED)\"",
    ],
    ["a sentence's question and a number", "Retry? #3 of 5! What? token=x", ""],
    ["a query without sign-ins", "v?id=7&list=PL1&t=30s#t=1m, (a?b=c)", ""],
    ["a title", "Who wins? C# vs. F#: the key=value talk", ""],
    [
      "a file's name made of a signed link, its question mark full-width as yt-dlp writes it",
      "[download] Destination: clip [clip.mp4？sig=hunter9&filename=video].mp4",
      "[download] Destination: clip [clip.mp4？sig=(REDACTED)&filename=video].mp4",
    ],
    [
      "a page named by its link's last segment, a signed token",
      "[generic] exp=1700000000~acl=%2f*~hmac=hunter10: Downloading webpage",
      "[generic] exp=1700000000~acl=%2f*~hmac=(REDACTED): Downloading webpage",
    ],
    ["a title with the word in it", "The hmac=fast talk? md5=abc, hash it", ""],
  ])("%s", (_case, text, expected) => {
    expect(hideLinkSecrets(text)).toBe(expected || text);
    expect(redactSecretText(text)).toBe(expected || text);
  });

  it('reads a long run of signs after a "?" in one pass', { timeout: 3000 }, () => {
    const text = `a?${".".repeat(100_000)}b?token=hunter8 ${"?!".repeat(50_000)}`;
    expect(hideLinkSecrets(text)).not.toContain("hunter");
  });
});

// Every place that shows or stores an argument list reads it the one way yt-dlp does: the
// arguments an option hands on are the named program's, a proxy signs in up to its last "@", and
// a header's name signs in as an option's does. Text that is no argument list stays whole.
describe("one reading of the list the app passed", () => {
  it.each<[string, string[], string[]]>([
    [
      "a proxy whose password holds #, ? or /, with a scheme or without, apart or joined",
      [
        "--proxy",
        "http://me:pw#Hash1@host.test:3128",
        "--proxy=me:p?w2@host.test:3128",
        "--geo-verification-proxy",
        "socks5://me:a/b3@host.test:1080",
        "--cn-verification-proxy=https://me:x#y?z/4@host.test",
      ],
      [
        "--proxy",
        "http://(REDACTED)@host.test:3128",
        "--proxy=(REDACTED)@host.test:3128",
        "--geo-verification-proxy",
        "socks5://(REDACTED)@host.test:1080",
        "--cn-verification-proxy=https://(REDACTED)@host.test",
      ],
    ],
    [
      "headers whose names sign in as options' names do, given to yt-dlp or handed on",
      [
        "--add-header",
        "Ocp-Apim-Subscription-Key: k1",
        "--add-headers=X-Api-Key:k2",
        "--downloader-args",
        "curl:-H 'Ocp-Apim-Subscription-Key: k3' -L",
        "--add-headers",
        "Accept-Language: en",
      ],
      [
        "--add-header",
        "(REDACTED)",
        "--add-headers=(REDACTED)",
        "--downloader-args",
        "curl:-H 'Ocp-Apim-Subscription-Key: (REDACTED)' -L",
        "--add-headers",
        "Accept-Language: en",
      ],
    ],
    [
      "httpie's user and password, curl's certificates with their passwords",
      [
        "--downloader-args",
        "httpie:-a me:pw1 --auth=me:pw2",
        "--external-downloader-args",
        "curl:--cert cert.pem:pw3 --cert=c.pem:pw4 --proxy-cert p.pem:pw5 -E e.pem:pw6",
      ],
      [
        "--downloader-args",
        "httpie:-a (REDACTED) --auth=(REDACTED)",
        "--external-downloader-args",
        "curl:--cert (REDACTED) --cert=(REDACTED) --proxy-cert (REDACTED) -E (REDACTED)",
      ],
    ],
    [
      "a command run after or before a download, read by the programs it runs",
      [
        "--exec",
        "curl -u me:pw1 https://hook.test/done",
        "--exec",
        "before_dl:HTTPS_PROXY=http://me:pw2@p.test:1 /usr/bin/curl -sSu me:pw3 x; wget --password pw4 y",
      ],
      [
        "--exec",
        "curl -u (REDACTED) https://hook.test/done",
        "--exec",
        "before_dl:HTTPS_PROXY=http://(REDACTED)@p.test:1 /usr/bin/curl -sSu (REDACTED) x; wget --password (REDACTED) y",
      ],
    ],
    [
      "a quoted header of a command to run, and the link after it",
      ["--exec", "curl -H 'Authorization: Bearer t1' https://hook.test/x"],
      ["--exec", "curl -H 'Authorization: (REDACTED)' https://hook.test/x"],
    ],
    [
      "arguments without a program's name, read by the downloader the list selects",
      [
        "--downloader",
        "curl",
        "--downloader-args",
        "-u me:pw1 -x 4",
        "--downloader",
        "m3u8:/usr/bin/aria2c",
      ],
      [
        "--downloader",
        "curl",
        "--downloader-args",
        "-u (REDACTED) -x 4",
        "--downloader",
        "m3u8:/usr/bin/aria2c",
      ],
    ],
  ])("%s", (_case, args, expected) => {
    expect(redactSecretArgs(args)).toEqual(expected);
  });

  it.each<[string, string[]]>([
    [
      "aria2c's upload limit, where the list hands the arguments to aria2c",
      ["--downloader", "aria2c", "--downloader-args", "-x 4 -u 100K"],
    ],
    [
      "the word curl in a value of yt-dlp's, before aria2c's arguments",
      ["-o", "curl", "--downloader-args", "aria2c:-u 100K"],
    ],
  ])("leaves as it is: %s", (_case, args) => {
    expect(redactSecretArgs(args)).toEqual(args);
  });

  it.each<[string, string, string]>([
    [
      "yt-dlp's echo of its arguments with curl as the downloader",
      "STDERR: [debug] Command-line config: ['-v', '--downloader', 'curl', '--external-downloader-args', " +
        "'curl:-u me:pw1', '--passw', 'pw2', '-2', 'code3', '--extractor-args', 'generic:password=pw4', " +
        "'https://x.example/v']",
      "STDERR: [debug] Command-line config: ['-v', '--downloader', 'curl', '--external-downloader-args', " +
        "'curl:-u (REDACTED)', '--passw', (REDACTED), '-2', (REDACTED), '--extractor-args', " +
        "'generic:password=(REDACTED)', 'https://x.example/v']",
    ],
    [
      "the same with the hidden alias, and the arguments of other downloaders after the word curl",
      "[debug] Command-line config: ['--external-downloader', 'curl', '-v', '--downloader-args', " +
        "'aria2c:--http-passwd=pw1', '--downloader-args', 'wget:--http-password pw2', " +
        "'--proxy', \"http://me:it's#pw3@p.test:3128\"]",
      "[debug] Command-line config: ['--external-downloader', 'curl', '-v', '--downloader-args', " +
        "'aria2c:--http-passwd=(REDACTED)', '--downloader-args', 'wget:--http-password (REDACTED)', " +
        "'--proxy', \"http://(REDACTED)@p.test:3128\"]",
    ],
    [
      "yt-dlp's echo of the list of a configuration file",
      `[debug] | User config "/home/u/.config/yt-dlp/config": ['--passw', 'pw1', '-f', 'best']`,
      `[debug] | User config "/home/u/.config/yt-dlp/config": ['--passw', (REDACTED), '-f', 'best']`,
    ],
    [
      "yt-dlp's proxy map, a password holding #, ? or /",
      "[debug] Proxy map: {'http': 'http://me:pw#x@p.test:3128', 'https': 'me:p?w/2@p.test:3128'}",
      "[debug] Proxy map: {'http': 'http://(REDACTED)@p.test:3128', 'https': '(REDACTED)@p.test:3128'}",
    ],
    [
      "curl's command line as yt-dlp prints it: a proxy and a certificate",
      "[debug] curl command line: curl --location -o /tmp/v.mp4 --proxy 'http://me:pw#1@p.test:3128' " +
        "--cert c.pem:pw2 -- https://x.example/v",
      "[debug] curl command line: curl --location -o /tmp/v.mp4 --proxy 'http://(REDACTED)@p.test:3128' " +
        "--cert (REDACTED) -- https://x.example/v",
    ],
    [
      "wget's and httpie's command lines as yt-dlp prints them",
      "[debug] wget command line: wget -O /tmp/v -nv --execute 'http_proxy=me:pw#1@p.test:1' -- https://x.example/v\n" +
        "[debug] http command line: http --download https://x.example/v 'X-Api-Key:k2' -a me:pw3",
      "[debug] wget command line: wget -O /tmp/v -nv --execute 'http_proxy=(REDACTED)@p.test:1' -- https://x.example/v\n" +
        "[debug] http command line: http --download https://x.example/v 'X-Api-Key:(REDACTED)' -a (REDACTED)",
    ],
    [
      "a logged command whose program's path holds a blank",
      'Executing Command:\n"C:\\Program Files\\Quorvex\\yt-dlp.exe" --password pw1 -f best URL',
      'Executing Command:\n"C:\\Program Files\\Quorvex\\yt-dlp.exe" --password (REDACTED) -f best URL',
    ],
    [
      "the headers of ffmpeg's command line, one a line, as yt-dlp prints them",
      "[debug] ffmpeg command line: ffmpeg -y -headers 'User-Agent: UA\n" +
        "STDERR: Ocp-Apim-Subscription-Key:  k1\n" +
        "X-Auth-Token: t2\n" +
        "Referer: https://x.example/\n" +
        "' -i https://x.example/v.mp4",
      "[debug] ffmpeg command line: ffmpeg -y -headers 'User-Agent: UA\n" +
        "STDERR: Ocp-Apim-Subscription-Key:  (REDACTED)\n" +
        "X-Auth-Token: (REDACTED)\n" +
        "Referer: https://x.example/\n" +
        "' -i https://x.example/v.mp4",
    ],
    [
      "the command yt-dlp runs after a download",
      "[Exec] Executing command: curl -u me:pw1 '/tmp/a b.mp4'",
      "[Exec] Executing command: curl -u (REDACTED) '/tmp/a b.mp4'",
    ],
    [
      "a logged command with a proxy, a command to run and a header",
      'Executing Command:\n/usr/bin/yt-dlp --proxy http://me:pw#1@p.test:3128 --exec "curl -u me:pw2 x" ' +
        '--add-header "Ocp-Apim-Subscription-Key: k3" https://x.example/v',
      'Executing Command:\n/usr/bin/yt-dlp --proxy http://(REDACTED)@p.test:3128 --exec "curl -u (REDACTED) x" ' +
        "--add-header (REDACTED) https://x.example/v",
    ],
  ])("%s", (_case, text, expected) => {
    expect(redactSecretText(text)).toBe(expected);
  });

  it.each([
    "[download] Destination: How to use -p flags [abc].mp4",
    "[youtube] abc: How -u works, -2 ways, --password reset and --cookies explained",
    "[info] Writing video subtitles to: Tips -vp secrets.en.vtt",
    "STDERR: WARNING: [generic] Falling back on generic information extractor for curl -u me video",
    "x -ixp secret --video-password=s2 y",
  ])("reads no free text as an argument list: %s", (line) => {
    expect(redactSecretText(line)).toBe(line);
  });

  it("keeps every word of a title a tool prints, whatever options and programs it names", () => {
    const word = fc.oneof(
      fc.constantFrom("-p", "-u", "-2", "-vp", "--password", "--cookies", "-a", "-E", "--cert"),
      fc.constantFrom("curl", "yt-dlp", "--downloader-args", "--exec", "-x"),
      fc.stringMatching(/^[A-Za-z0-9.']{1,8}$/),
    );
    const label = fc.constantFrom(
      "[download] Destination: ",
      "[youtube] abc: Downloading ",
      "STDERR: WARNING: ",
      "",
    );
    fc.assert(
      fc.property(label, fc.array(word, { minLength: 1, maxLength: 8 }), (lead, words) => {
        // A line is a command only when it begins with the program; a title never does.
        fc.pre(lead !== "" || !["curl", "yt-dlp"].includes(words[0]));
        const line = `${lead}${words.join(" ")}`;
        expect(redactSecretText(line)).toBe(line);
      }),
    );
  });
});

// Commands a download runs: a shell's line after "-c" is read as the shell reads it, each command
// of it by its program; the post-processor form of "--exec" and any post-processor's keys are
// read as "--exec" and extractor arguments are. A program that is not known is read only by the
// names of its options, so its one-letter options keep their values.
describe("commands, post-processors and their look-alikes", () => {
  it.each<[string, string[], string[]]>([
    [
      "a shell's line in single quotes, with && between its commands",
      ["--exec", "sh -c 'curl -u me:pw1 https://hook.test/x && echo done'"],
      ["--exec", "sh -c 'curl -u (REDACTED) https://hook.test/x && echo done'"],
    ],
    [
      "a shell's line in double quotes, with a pipe",
      ["--exec", 'bash -c "wget --password=pw2 -q https://x.test/a | tee log"'],
      ["--exec", 'bash -c "wget --password=(REDACTED) -q https://x.test/a | tee log"'],
    ],
    [
      "a shell by its path, -c in a cluster, a ; and an ordinary command after it",
      ["--exec", "after_move:/bin/sh -ec 'curl -sSu me:pw3 x; notify-send -u low done'"],
      ["--exec", "after_move:/bin/sh -ec 'curl -sSu (REDACTED) x; notify-send -u low done'"],
    ],
    [
      "a program run by another, and a shell run by another",
      ["--exec", "timeout 30 curl -u me:pw4 x", "--exec", "sudo -n bash -lc 'curl -u me:pw5 x'"],
      [
        "--exec",
        "timeout 30 curl -u (REDACTED) x",
        "--exec",
        "sudo -n bash -lc 'curl -u (REDACTED) x'",
      ],
    ],
    [
      "a shell's line inside a shell's line",
      ["--exec", `sh -c "bash -c 'curl -u me:pw6 x'"`],
      ["--exec", `sh -c "bash -c 'curl -u (REDACTED) x'"`],
    ],
    [
      "the post-processor form of --exec, apart and joined, a shell's line in it",
      [
        "--use-postprocessor",
        "Exec:exec_cmd=curl -u me:pw7 https://hook.test/x;when=after_move",
        "--use-postprocessor=Exec:exec_cmd=sh -c 'wget --http-password pw8 y';when=after_move",
      ],
      [
        "--use-postprocessor",
        "Exec:exec_cmd=curl -u (REDACTED) https://hook.test/x;when=after_move",
        "--use-postprocessor=Exec:exec_cmd=sh -c 'wget --http-password (REDACTED) y';when=after_move",
      ],
    ],
    [
      "a post-processor's sign-in key, and a command with a ; that yt-dlp would cut",
      [
        "--use-postprocessor",
        "MyPlugin:api_key=pw9;mode=fast",
        "--use-postprocessor",
        "Exec:exec_cmd=true; curl -u me:pw10 x;when=after_move",
      ],
      [
        "--use-postprocessor",
        "MyPlugin:api_key=(REDACTED);mode=fast",
        "--use-postprocessor",
        "Exec:exec_cmd=true; curl -u (REDACTED) x;when=after_move",
      ],
    ],
    [
      "a value typed in quotes that an earlier editor split at its blanks",
      ["--video-password", '"correct', 'pw11"', "-f", "best", `--password='a`, "b", "pw12'"],
      [
        "--video-password",
        "(REDACTED)",
        "(REDACTED)",
        "-f",
        "best",
        "--password=(REDACTED)",
        "(REDACTED)",
        "(REDACTED)",
      ],
    ],
    [
      "headers typed in quotes that an earlier editor split at their blanks",
      [
        "--add-header",
        '"Authorization:',
        "Bearer",
        'pw13"',
        "--add-header",
        "'Cookie:",
        "a=1;",
        "sid=pw14'",
        URL,
      ],
      [
        "--add-header",
        "(REDACTED)",
        "(REDACTED)",
        "(REDACTED)",
        "--add-header",
        "(REDACTED)",
        "(REDACTED)",
        "(REDACTED)",
        URL,
      ],
    ],
  ])("%s", (_case, args, expected) => {
    expect(redactSecretArgs(args)).toEqual(expected);
  });

  it.each<[string, string[]]>([
    [
      "ordinary commands' one-letter options",
      [
        "--exec",
        "notify-send -u low Done",
        "--exec",
        "rsync -avz %(filepath)q backup:/media/",
        "--exec",
        "grep -E 'a|b' log.txt",
        "--exec-before-download",
        "tar -xf x.tar -C /tmp",
      ],
    ],
    [
      "the same in a shell's line and in the post-processor form",
      [
        "--exec",
        "sh -c 'notify-send -u low done && rsync -avz a b'",
        "--use-postprocessor",
        "Exec:exec_cmd=grep -E x y;when=after_move",
        "--use-postprocessor",
        "FFmpegMetadata:when=post_process",
      ],
    ],
    [
      "a quoted value of an option that signs in nowhere, split at its blanks",
      ["-o", '"%(title)s', 'x.%(ext)s"', "--add-header", '"Referer:', 'https://x.test/"'],
    ],
  ])("leaves as it is: %s", (_case, args) => {
    expect(redactSecretArgs(args)).toEqual(args);
  });

  it.each<[string, string, string]>([
    [
      "the command yt-dlp runs, a shell's line in it",
      "[Exec] Executing command: sh -c 'curl -u me:pw1 x && echo ok' '/tmp/a b.mp4'",
      "[Exec] Executing command: sh -c 'curl -u (REDACTED) x && echo ok' '/tmp/a b.mp4'",
    ],
    [
      "a request --print-traffic prints, several headers on its line",
      "send: b'GET /v HTTP/1.1\\r\\nHost: 127.0.0.1:8080\\r\\nX-Api-Key:  k2\\r\\nX-Auth-Token:  t3\\r\\n" +
        "Token: t4\\r\\nCookie: a=1; sid=c5\\r\\nUser-Agent: UA\\r\\nConnection: close\\r\\n\\r\\n'",
      "send: b'GET /v HTTP/1.1\\r\\nHost: 127.0.0.1:8080\\r\\nX-Api-Key:  (REDACTED)\\r\\nX-Auth-Token:  (REDACTED)\\r\\n" +
        "Token: (REDACTED)\\r\\nCookie: (REDACTED)\\r\\nUser-Agent: UA\\r\\nConnection: close\\r\\n\\r\\n'",
    ],
    [
      "the headers of a reply --print-traffic prints, and curl's with -v",
      "header: Set-Cookie: sid=s6; path=/\nheader: Session: s7\n> Authorization: Basic s8\n< X-Auth-Token: s9",
      "header: Set-Cookie: (REDACTED)\nheader: Session: (REDACTED)\n> Authorization: (REDACTED)\n< X-Auth-Token: (REDACTED)",
    ],
    [
      "a header of ffmpeg's command line on a line of its own, read as a header by the lines before",
      "[debug] ffmpeg command line: ffmpeg -y -headers 'User-Agent: UA\nToken: t1\nKey: k2\n' -i https://x.test/v.mp4\nKey: C minor",
      "[debug] ffmpeg command line: ffmpeg -y -headers 'User-Agent: UA\nToken: (REDACTED)\nKey: (REDACTED)\n' -i https://x.test/v.mp4\nKey: C minor",
    ],
    [
      "a quoted value over several lines that no quote closes ends at the first line that is no header",
      "[debug] ffmpeg command line: ffmpeg -y -headers 'User-Agent: UA\nToken: t1\n[download] Destination: a.mp4\nKey: C minor\nSession: 3 of 5",
      "[debug] ffmpeg command line: ffmpeg -y -headers 'User-Agent: UA\nToken: (REDACTED)\n[download] Destination: a.mp4\nKey: C minor\nSession: 3 of 5",
    ],
  ])("%s", (_case, text, expected) => {
    expect(redactSecretText(text)).toBe(expected);
  });

  it.each([
    "Key: C minor",
    "Session: 3 of 5",
    "Token: 2 of 3 collected",
    "[download] Destination: Grandma's cookie: the recipe [abc].mp4",
    "[youtube] abc: Authorization: a film by someone",
    "[Exec] Executing command: notify-send -u low 'Done' '/tmp/a.mp4'",
    "[Exec] Executing command: rsync -avz '/tmp/a.mp4' backup:/media/",
    "send: b'GET /v HTTP/1.1\\r\\nHost: x.test\\r\\nAccept-Language: en\\r\\n\\r\\n'",
  ])("hides nothing of a line that signs in with nothing: %s", (line) => {
    expect(redactSecretText(line)).toBe(line);
  });
});

// Commands whose programs the app cannot read as arguments (inline code, a remote shell, a
// here-string) and the programs that sign in by their own rules: what a sign-in looks like in
// their text is hidden, whatever language it is written in.
describe("commands the app cannot read as arguments", () => {
  const HOOK = "https://hook.test/x";
  it.each<[string, string, string, string?]>([
    [
      "Python's os.system with curl's user and password",
      `python3 -c "import os; os.system('curl -sS -u me:pw1 ${HOOK}')"`,
      `python3 -c "import os; os.system('curl -sS -u (REDACTED) ${HOOK}')"`,
    ],
    [
      "Python's header map with a bearer token, and its auth pair",
      `python3 -c "import requests; requests.get('${HOOK}', headers={'Authorization': 'Bearer pw2'}, auth=('me', 'pw3'))"`,
      `python3 -c "import requests; requests.get('${HOOK}', headers={'Authorization': '(REDACTED)'}, auth=(REDACTED))"`,
    ],
    [
      "Perl's list of arguments, each in quotes",
      `perl -e 'system("curl","-sS","-u","me:pw4","${HOOK}")'`,
      `perl -e 'system("curl","-sS","-u","(REDACTED)","${HOOK}")'`,
    ],
    [
      "JavaScript's object with a header that signs in",
      `node -e "fetch('${HOOK}',{headers:{Authorization:'Bearer pw5'}})"`,
      `node -e "fetch('${HOOK}',{headers:{Authorization:'(REDACTED)'}})"`,
      // A line yt-dlp prints hides a header's value to the end of the line, whatever it reads.
      `node -e "fetch('${HOOK}',{headers:{Authorization:(REDACTED)`,
    ],
    ["eval's line", `eval 'curl -sS -u me:pw6 ${HOOK}'`, `eval 'curl -sS -u (REDACTED) ${HOOK}'`],
    [
      "a shell's line that takes the password as its first argument",
      `sh -c 'curl -sS -u "me:$1" ${HOOK}' sh pw7`,
      `sh -c 'curl -sS -u (REDACTED) ${HOOK}' sh (REDACTED)`,
    ],
    [
      "a shell's line that hands all its arguments to curl",
      `bash -c 'curl -sS "$@"' bash -u me:pw8 ${HOOK}`,
      `bash -c 'curl -sS "$@"' bash -u (REDACTED) ${HOOK}`,
    ],
    [
      "a line in ANSI-C quotes",
      `bash -c $'curl -sS -u me:pw9 ${HOOK}'`,
      `bash -c $'curl -sS -u (REDACTED) ${HOOK}'`,
    ],
    [
      "a here-string",
      `bash <<< 'curl -sS -u me:pw10 ${HOOK}'`,
      `bash <<< 'curl -sS -u (REDACTED) ${HOOK}'`,
    ],
    [
      "a command run on another machine",
      `ssh backup.test 'curl -sS -u me:pw11 ${HOOK}'`,
      `ssh backup.test 'curl -sS -u (REDACTED) ${HOOK}'`,
    ],
    [
      "a JSON body",
      `curl -sS -H 'Content-Type: application/json' -d '{"user":"me","password":"pw12"}' ${HOOK}`,
      `curl -sS -H 'Content-Type: application/json' -d '{"user":"(REDACTED)","password":"(REDACTED)"}' ${HOOK}`,
    ],
    [
      "sshpass, lftp and smbclient, each signing in by its own rules",
      "sshpass -p pw13 scp {} backup.test:/media/; lftp -u me,pw14 -e 'put {}; bye' ftp.test; smbclient //nas.test/media -U me%pw15 -c 'put {}'",
      "sshpass -p (REDACTED) scp {} backup.test:/media/; lftp -u (REDACTED) -e 'put {}; bye' ftp.test; smbclient //nas.test/media -U (REDACTED) -c 'put {}'",
    ],
    [
      "an Authentication header, and tokens in a link's path and query",
      "curl -sS -H 'Authentication: Bearer pw16' https://chat.test/bot123456:pw17/send https://hooks.test/services/T01/B02/pw18abcdefghijklmnop 'https://hook.test/y?id=%(id)s&token=pw19'",
      "curl -sS -H 'Authentication: (REDACTED)' https://chat.test/(REDACTED)/send https://hooks.test/services/T01/B02/(REDACTED) 'https://hook.test/y?id=%(id)s&token=(REDACTED)'",
    ],
  ])("%s", (_case, command, shown, printed = `${shown} '/tmp/a b.mp4'`) => {
    expect(redactSecretArgs(["--exec", command])).toEqual(["--exec", shown]);
    expect(redactSecretText(`[Exec] Executing command: ${command} '/tmp/a b.mp4'`)).toBe(
      `[Exec] Executing command: ${printed}`,
    );
  });

  it("reads a post-processor's command under a key yt-dlp refuses", () => {
    const args = ["--use-postprocessor", `Exec:exec=curl -sS -u me:pw1 ${HOOK};when=after_move`];
    expect(redactSecretArgs(args)).toEqual([
      "--use-postprocessor",
      `Exec:exec=curl -sS -u (REDACTED) ${HOOK};when=after_move`,
    ]);
  });

  // A secret of the shape a password or a token has: a digit in it.
  const secret = fc.stringMatching(/^[a-z0-9]{3,8}$/).map((text) => `Zq${text}7`);
  // Each shape a sign-in takes in a command the app cannot read, with the secret `a`.
  const SHAPES: ((a: string) => [string, string])[] = [
    (a) => ["--exec", `python3 -c "import os; os.system('curl -sS -u me:${a} ${HOOK}')"`],
    (a) => ["--exec", `perl -e 'system("curl","-u","me:${a}","${HOOK}")'`],
    (a) => ["--exec", `node -e "fetch('${HOOK}',{headers:{Authorization:'Bearer ${a}'}})"`],
    (a) => ["--exec", `python3 -c "requests.get('${HOOK}', auth=('me', '${a}'))"`],
    (a) => ["--exec", `python3 -c "requests.get('${HOOK}', headers={'X-Api-Key': '${a}'})"`],
    (a) => ["--exec", `ssh backup.test 'curl -u me:${a} ${HOOK}'`],
    (a) => ["--exec", `eval 'curl -u me:${a} ${HOOK}'`],
    (a) => ["--exec", `sh -c 'curl -u "me:$1" ${HOOK}' sh ${a}`],
    (a) => ["--exec", `curl -d '{"user":"me","password":"${a}"}' ${HOOK}`],
    (a) => ["--exec", `sshpass -p ${a} scp {} b.test:/m/ && lftp -u me,${a} f.test`],
    (a) => ["--exec", `smbclient //n.test/m -U me%${a} -c 'put {}'`],
    (a) => ["--exec", `curl '${HOOK}?id=1&token=${a}' https://c.test/bot42:${a}/send`],
    (a) => ["--exec", `curl https://h.test/services/T1/B2/${a}abcdefghijklmnopqrst`],
    (a) => ["--exec", `wget --header 'Authentication: Bearer ${a}' ${HOOK}`],
    (a) => ["--use-postprocessor", `Exec:exec=curl -u me:${a} ${HOOK}`],
  ];

  it("hides every shape of a sign-in wherever the command shows", () => {
    fc.assert(
      fc.property(fc.nat(SHAPES.length - 1), secret, (shape, a) => {
        const args = SHAPES[shape](a);
        const quoted = args.map((arg) => (arg.includes(" ") ? `"${arg}"` : arg));
        const echo = `[${args.map((arg) => `'${arg.replace(/\\/g, "\\\\").replace(/'/g, "\\'")}'`).join(", ")}]`;
        const shown = [
          redactSecretArgs(args).join(" "),
          redactSecretText(`/usr/bin/yt-dlp ${quoted.join(" ")} ${URL}`),
          redactSecretText(`[debug] Command-line config: ${echo}`),
          redactSecretText(`[Exec] Executing command: ${args[1]} '/tmp/a.mp4'`),
        ];
        for (const text of shown) expect(text, text).not.toContain(a);
      }),
    );
  });

  it("keeps every word of a title a command is given", () => {
    const word = fc.oneof(
      fc.constantFrom("Bearer", "Basic", "Token", "Key:", "password", "auth", "-u", "-p", "of"),
      fc.stringMatching(/^[A-Z]?[a-z]{1,9}$/),
    );
    fc.assert(
      fc.property(fc.array(word, { minLength: 1, maxLength: 8 }), (words) => {
        const title = `'${words.join(" ")}'`;
        const command = `notify-send -u low ${title} && sh -c 'echo "$1" >> done.txt' sh ${title}`;
        expect(redactSecretArgs(["--exec", command])).toEqual(["--exec", command]);
        const line = `[Exec] Executing command: ${command} '/tmp/a.mp4'`;
        expect(redactSecretText(line)).toBe(line);
      }),
    );
  });

  it.each([
    "notify-send -u low 'Token Ring: the Bearer of Bad News' && sort -u list.txt",
    "mkdir -p /tmp/done && ssh -p 22 backup.test ls && scp -P 2222 {} backup.test:/media/",
    `python3 -c "print('Key: C minor', 'basic setup')" && rsync -avz {} backup:/media/`,
    `curl -sS ${HOOK}/services/status/done 'https://hook.test/y?id=%(id)s&title=%(title)s'`,
    `sh -c 'echo "$1" >> done.txt' sh %(title)q`,
    // A flag letter that may sign in elsewhere, taking a path, a file, a pattern or nothing here.
    "mkdir -p build/2024 && cp -p video.mp4 backup/ && grep -P '\\d+' list.txt && rsync -P {} nas:/m/",
    "notify-send 'Token 2049 keynote' 'Bearer 12 ready'",
  ])("leaves an ordinary command and its titles as they are: %s", (command) => {
    expect(redactSecretArgs(["--exec", command])).toEqual(["--exec", command]);
    const line = `[Exec] Executing command: ${command} '/tmp/a b.mp4'`;
    expect(redactSecretText(line)).toBe(line);
  });

  // A password of letters alone has no shape of its own: it is told by where it stands, after the
  // option of a program that takes only a password there, or after a sign-in header's name.
  it.each([
    `python3 -c "import os; os.system('sshpass -p hunter scp a b.test:/m')"`,
    `perl -e 'system("sshpass","-e","-p","hunter","scp")'`,
    `ssh host 'sshpass -vp hunter scp a b.test:/m'`,
    `python3 -c "os.system('curl -H \\"Authorization: Bearer hunter\\" ${HOOK}')"`,
    `perl -e 'system("curl","-H","Proxy-Authorization: Basic hunter","${HOOK}")'`,
    `ssh host 'curl -H "X-Auth-Token: Token hunter" ${HOOK}'`,
    // A token on the input, a variable named for one, a configuration or a netrc written there.
    "gh auth login --with-token <<< hunter",
    "gh auth login --with-token <<<hunter",
    "GITHUB_PAT=hunter gh release upload v1 {}",
    `curl -K - ${HOOK} <<< 'user = "me:hunter"'`,
    "printf 'machine nas.test login me password hunter\\n' > ~/.netrc && curl -n ftp://nas.test/",
    "transmission-remote -n me:hunter -a {}",
    "7z a -phunter {}.7z {} && mysql -phunter -e 'select 1'",
    "apprise -b done 'tgram://bot:hunter/42'",
  ])("hides a password of letters alone by where it stands: %s", (command) => {
    expect(redactSecretArgs(["--exec", command]).join(" ")).not.toContain("hunter");
    expect(redactSecretText(`[Exec] Executing command: ${command} '/tmp/a.mp4'`)).not.toContain(
      "hunter",
    );
  });
});

// The cookies file of a command line as the log writes it, the program first.
describe("the cookies options in a command line", () => {
  it.each([
    ['yt-dlp --cookies "C:\\My Files\\cookies.txt" URL', "yt-dlp --cookies (path redacted) URL"],
    [`yt-dlp --cookies "a ' b" URL`, "yt-dlp --cookies (path redacted) URL"],
    // yt-dlp knows no option of that spelling: what it takes cannot be known.
    ["yt-dlp --COOKIES   /x/c.txt -f best", "yt-dlp --COOKIES   (REDACTED) -f best"],
    ["yt-dlp a\t--cookies-from-browser chrome", "yt-dlp a\t--cookies-from-browser (path redacted)"],
    ["yt-dlp --cookiesx /x/c.txt", "yt-dlp --cookiesx (REDACTED)"],
    ["yt-dlp x--cookies /x/c.txt", "yt-dlp x--cookies /x/c.txt"],
    ["yt-dlp --cookies (path redacted) URL", "yt-dlp --cookies (path redacted) URL"],
    // A quote that never closes makes the line's words unsure, and what a sign-in looks like is
    // hidden in the whole line: the value the reading hid stays one value.
    [
      'yt-dlp --cookies "/home/me/my c.txt" -o "%(title)s URL',
      'yt-dlp --cookies (path redacted) -o "%(title)s URL',
    ],
    [
      'yt-dlp -o "%(title)s --cookies (path redacted) --password (REDACTED) URL',
      'yt-dlp -o "%(title)s --cookies (path redacted) --password (REDACTED) URL',
    ],
    ['yt-dlp "--cookies" "/x/my c.txt" -o "a URL', 'yt-dlp "--cookies" (path redacted) -o "a URL'],
  ])("redactSecretText(%j)", (input, expected) => {
    expect(redactSecretText(input)).toBe(expected);
  });
});

// A sign-in value that stands nowhere else in a list.
const secret = fc.stringMatching(/^[a-z0-9]{4,10}$/).map((text) => `Zq${text}`);
// One-letter options of yt-dlp that take no value, which may open a cluster.
const flags = fc.stringMatching(/^[vixkqsw]{0,3}$/);
const unique = fc.uniqueArray(secret, { minLength: 3, maxLength: 3 });

// A user and password as a link or a proxy may hold them; a proxy's password may also hold a web
// link's "#", "?" and "/".
function userInfo(form: number, user: string, password: string): string {
  return [
    `${user}@mail.test:${password}`,
    `${user}:it's${password}`,
    `${user}:p@ss${password}`,
    `${user}:p#w?x/${password}`,
  ][form];
}

// Every form in which yt-dlp reads a secret, with the secret of the form.
const secretForms = fc.oneof(
  fc
    .tuple(flags, fc.constantFrom("p", "u", "2"), unique)
    .map(([lead, letter, [a]]) => [`-${lead}${letter}`, a]),
  fc
    .tuple(flags, fc.constantFrom("p", "u", "2"), unique)
    .map(([lead, letter, [a]]) => [`-${lead}${letter}${a}`]),
  fc
    .tuple(
      fc.constantFrom(
        "--password",
        "--passw",
        "--username",
        "--video-pass",
        "--ap-password",
        "--ap-user",
        "--twofac",
        "--client-certificate-password",
        "--client-certificate-pass",
      ),
      fc.boolean(),
      unique,
    )
    .map(([name, joined, [a]]) => (joined ? [`${name}=${a}`] : [name, a])),
  fc
    .tuple(fc.constantFrom("Cookie", "Authorization", "cookie"), fc.boolean(), unique)
    .map(([header, joined, [a]]) =>
      joined ? [`--add-headers=${header}:${a}`] : ["--add-headers", `${header}: ${a}`],
    ),
  // An alias whose expansion sets a secret: given in the expansion, as the alias's value, or taken
  // by the expansion from the argument after the alias.
  fc.tuple(fc.constantFrom("--password", "-vp", "--video-password"), fc.nat(2), unique).map(
    ([option, form, [a]]) =>
      [
        ["--alias", "signin", `${option} ${a}`, "--signin"],
        ["--alias", "signin,-Z", `${option} {0}`, "-xZ", a],
        ["--alias", "signin", option, "--signin", a],
      ][form],
  ),
  // Secrets yt-dlp hands on to an extractor, a downloader or a post-processor.
  fc.tuple(fc.nat(5), unique).map(
    ([form, [a]]) =>
      [
        ["--extractor-args", `generic:password=${a};impersonate`],
        ["--extractor-args", `youtube:player_client=web;po_token=${a}`],
        ["--downloader-args", `aria2c:-x 4 --http-passwd=${a}`],
        ["--external-downloader-args", `aria2c:--rpc-secret ${a} -k 1M`],
        ["--ppa", `ffmpeg:-headers 'Authorization: Bearer ${a}'`],
        ["--downloader-args", `ffmpeg_i:-headers "Cookie: id=${a}" -y`],
      ][form],
  ),
  // curl's one-letter sign-in options: a user joined or apart, in a cluster, a cookie, a proxy.
  fc
    .tuple(fc.nat(3), unique)
    .map(([form, [a, b]]) => [
      "--external-downloader-args",
      [
        `curl:-u${a}:${b}`,
        `curl:-sU p${a}:${b}`,
        `curl:-b sid=${a} -L`,
        `curl:-x ${a}:${b}@p.test:1`,
      ][form],
    ]),
  // Commands yt-dlp runs: a shell's line, the post-processor form of --exec, a post-processor's
  // sign-in key; and a value typed in quotes that an earlier editor split at its blanks.
  fc.tuple(fc.nat(4), unique).map(
    ([form, [a]]) =>
      [
        ["--exec", `sh -c 'curl -u me:${a} x && echo ok'`],
        ["--exec", `after_move:bash -lc 'wget --password=${a} y | cat'`],
        ["--use-postprocessor", `Exec:exec_cmd=sh -c 'curl -u me:${a} x';when=after_move`],
        ["--use-postprocessor", `SomePP:api_key=${a};when=after_move`],
        ["--video-password", '"correct', `${a}"`],
      ][form],
  ),
  // A proxy's and a link's user and password, which run to the last "@" before the host: a user
  // that is an e-mail address, a password holding "'" or "@", a proxy without a scheme.
  fc
    .tuple(
      fc.constantFrom("", "http://", "socks5://"),
      fc.constantFrom("--proxy", "--geo-verification-proxy", "--cn-verification-proxy"),
      fc.nat(3),
      fc.boolean(),
      unique,
    )
    .map(([scheme, option, form, joined, [a, b]]) => {
      const address = `${scheme}${userInfo(form, a, b)}@proxy.test:3128`;
      return joined ? [`${option}=${address}`] : [option, address];
    }),
  fc.tuple(fc.nat(2), unique).map(([form, [a, b]]) => [`https://${userInfo(form, a, b)}@s.test/v`]),
);
const otherArgs = fc.constantFrom(
  ["-f", "best"],
  ["-o", "%(title)s.%(ext)s"],
  ["-N", "4"],
  ["--limit-rate", "1M"],
  ["-x"],
  ["-vi"],
  ["--embed-subs"],
  [URL],
);
const argList = fc
  .array(fc.oneof(secretForms, otherArgs), { minLength: 1, maxLength: 6 })
  .map((pieces) => pieces.flat());

// An alias defined in one list and used in another (two presets), each use in the forms yt-dlp
// takes: apart, joined, abbreviated, in a cluster, taking the argument after it, two values.
const ALIASES: [definition: string[], uses: (a: string, b: string) => string[][]][] = [
  [
    ["--alias", "signin", "--password {0}"],
    (a) => [["--signin", a], [`--signin=${a}`], ["--sign", a]],
  ],
  [
    ["--alias", "signin,-Z", "--video-password {0}"],
    (a) => [["-xZ", a], [`-Z${a}`], ["--signin", a]],
  ],
  [
    ["--alias", "signin", "--password"],
    (a) => [
      ["--signin", a],
      ["--sign", a],
    ],
  ],
  [
    ["--alias", "signin", "--username {0} --password {1}"],
    (a, b) => [
      ["--signin", a, b],
      [`--signin=${a}`, b],
    ],
  ],
];
const aliasUsedElsewhere = fc
  .tuple(fc.nat(ALIASES.length - 1), fc.nat(2), unique, fc.array(otherArgs, { maxLength: 2 }))
  .map(([which, form, [a, b], [before = [], after = []]]) => {
    const [definition, uses] = ALIASES[which];
    const forms = uses(a, b);
    return { definition, use: [...before, ...forms[form % forms.length], ...after] };
  });

/** Checks that the redacted list and command line of `args` hold none of the secrets. */
function expectHidden(args: readonly string[], reading: YtDlpReading | null): void {
  // yt-dlp takes every list the generators build; a refused one would check nothing.
  expect(reading, JSON.stringify(args)).not.toBeNull();
  const kept = [
    ...reading!.secrets,
    ...Object.entries(reading!.headers)
      .filter(([name]) => /cookie|authorization/i.test(name))
      .map(([, value]) => value.trim()),
    // The generated secrets yt-dlp hands on to the other programs.
    ...reading!.handedOn.flatMap((text) => text.match(/Zq[a-z0-9]+/g) ?? []),
  ].filter((value) => value !== "");
  const shown = redactSecretArgs(args).join(" ");
  // As the log writes a command line: an argument with a blank in double quotes.
  const quoted = args.map((arg) => (arg.includes(" ") ? `"${arg}"` : arg));
  const text = redactSecretText(`/usr/bin/yt-dlp ${quoted.join(" ")}`);
  // As yt-dlp with -v echoes the list, read as the same list.
  const echo = redactSecretText(`STDERR: ${reading!.echo}`);
  // yt-dlp keeps only the last of two headers of one name; the generator's secrets go too.
  const generated = args.join(" ").match(/Zq[a-z0-9]+/g) ?? [];
  for (const value of new Set([...kept, ...generated])) {
    expect(shown, JSON.stringify(args)).not.toContain(value);
    expect(text, JSON.stringify(args)).not.toContain(value);
    expect(echo, JSON.stringify(args)).not.toContain(value);
  }
}

// yt-dlp's downloaders, by the names it gives them.
const DOWNLOADERS = ["curl", "aria2c", "wget", "axel", "httpie", "ffmpeg", "avconv"];
// Options of a downloader's arguments, each with the downloaders that sign in with the value
// after it: curl's one-letter user and certificate, httpie's "-a", options named for a secret in
// every program; curl's "-x" (a proxy) with a value that holds no user signs in nowhere.
const HANDED_FLAGS: Record<string, readonly string[]> = {
  "-u": ["curl"],
  "-sSu": ["curl"],
  "-E": ["curl"],
  "-a": ["httpie"],
  "--user": DOWNLOADERS,
  "--cert": DOWNLOADERS,
  "--http-passwd=": DOWNLOADERS,
  "-x": [],
};
const downloaderChoice = fc.constantFrom(
  ["--downloader", "curl"],
  ["--external-downloader", "curl"],
  ["--downloader", "m3u8:/usr/bin/curl"],
  ["--downloader", "aria2c"],
  ["--downloader", "httpie"],
  ["--external-downloader", "wget"],
  ["--downloader", "dash,m3u8:native"],
);
const handedPiece = fc.record({
  option: fc.constantFrom("--downloader-args", "--external-downloader-args"),
  prefix: fc.constantFrom("", "curl:", "aria2c:", "httpie:", "wget:", "aria2c,curl:", "ffmpeg_i:"),
  flag: fc.constantFrom(...Object.keys(HANDED_FLAGS)),
  value: fc.stringMatching(/^[a-z0-9]{4,10}$/),
});
type HandedPiece = { option: string; prefix: string; flag: string; value: string };
// Lists that choose downloaders and hand them arguments, each value one that stands nowhere else.
const downloaderList = fc
  .tuple(
    fc.array(downloaderChoice, { maxLength: 2 }),
    fc.array(handedPiece, { minLength: 1, maxLength: 3 }),
    fc.array(otherArgs, { maxLength: 2 }),
  )
  .map(([choices, pieces, others]) => {
    const handed = pieces.map((piece, i) => ({ ...piece, value: `Tk${i}x${piece.value}x` }));
    const given = handed.flatMap(({ option, prefix, flag, value }) => [
      option,
      `${prefix}${flag}${flag.endsWith("=") ? "" : " "}${value}`,
    ]);
    return {
      chosen: choices.length > 0,
      handed,
      args: [...choices.flat(), ...given, ...others.flat()],
    };
  });

/**
 * Whether a value handed to downloaders signs in: when a downloader it goes to reads it as a
 * secret. Those its option names go to the downloaders named; others to each downloader the list
 * chooses, as yt-dlp finds it, and to ffmpeg, which yt-dlp may pick itself, or, when the list
 * chooses none, to any.
 */
function handedSignsIn(piece: HandedPiece, chosen: boolean, reading: YtDlpReading): boolean {
  const named = piece.prefix
    .slice(0, -1)
    .split(",")
    .map((key) => key.replace(/_i$/, ""));
  const readers = piece.prefix ? named : chosen ? [...reading.selected, "ffmpeg"] : DOWNLOADERS;
  return readers.some((name) => HANDED_FLAGS[piece.flag].includes(name));
}

/** Whether yt-dlp drops a value: a later argument for the same downloader took its place. */
function handedNowhere(piece: HandedPiece, reading: YtDlpReading): boolean {
  const given = Object.values(reading.handed).flat();
  return piece.prefix !== "" && !given.some((arg) => arg.includes(piece.value));
}

describe.skipIf(ytDlpMissing)(
  `redaction against yt-dlp's own reading ${ytDlpMissing ?? ""}`,
  () => {
    const lists = [
      ...fc.sample(argList, 200),
      // An alias's use that the echo writes as PRIVATE, then a link whose apostrophe looks like the
      // end of a quote that use opened.
      [
        ...["-f", "best", "-u", "Zq9w31cy707", "--alias", "signin", "--password"],
        ...[
          "--signin",
          "Zq557qmfrt06",
          "https://Zq79qef9j:it'sZqk23l@s.test/v",
          "https://site.example/v",
        ],
      ],
    ];
    const pairs = fc.sample(aliasUsedElsewhere, 60);
    const handing = fc.sample(downloaderList, 200);
    let readings: (YtDlpReading | null)[] = [];
    // One Python process reads every list; on a loaded machine its start and a few hundred
    // parsers take a while.
    beforeAll(() => {
      readings = readWithYtDlp([
        ...lists,
        ...pairs.map((pair) => [...pair.definition, ...pair.use]),
        ...handing.map((list) => list.args),
      ]);
    }, YT_DLP_PARSER_MS);

    it("hides a downloader's argument exactly where a downloader it goes to signs in with it", () => {
      handing.forEach(({ chosen, handed, args }, i) => {
        const reading = readings[lists.length + pairs.length + i];
        expect(reading, JSON.stringify(args)).not.toBeNull();
        const quoted = args.map((arg) => (arg.includes(" ") ? `"${arg}"` : arg));
        // The card's list, the logged command and yt-dlp's echo of the list, read alike.
        const shown = [
          redactSecretArgs(args).join(" "),
          redactSecretText(`/usr/bin/yt-dlp ${quoted.join(" ")}`),
          redactSecretText(`STDERR: ${reading!.echo}`),
        ];
        for (const piece of handed) {
          // What no downloader is given may show or not.
          if (handedNowhere(piece, reading!)) continue;
          const hidden = handedSignsIn(piece, chosen, reading!);
          for (const text of shown)
            expect(text.includes(piece.value), `${JSON.stringify(args)}\n${text}`).toBe(!hidden);
        }
      });
    });

    it("leaves none of the secrets yt-dlp reads from lists with clusters and joined values", () => {
      lists.forEach((args, i) => expectHidden(args, readings[i]));
    });

    it("leaves none of the values of an alias that another list defines", () => {
      pairs.forEach(({ use }, i) => expectHidden(use, readings[lists.length + i]));
    });

    it(
      "hides the values of exactly the options whose values yt-dlp signs in with",
      () => {
        // A value that signs in as a proxy, and is a whole secret to an option that takes one.
        const value = "Zquser:Zqpass@proxy.test:1";
        const options = ytDlpOptionsWithValues().filter(([name]) => name !== "--alias");
        const single = options.map(([name, count]) => [name, ...Array<string>(count).fill(value)]);
        const theirs = readWithYtDlp(single);
        const signingIn = single.filter((args, i) => {
          const reading = theirs[i];
          // A value yt-dlp refuses for the option (a number, a browser's name) shows nothing.
          if (!reading) return false;
          const shown = redactSecretArgs(args);
          if (reading.secrets.length === 0) expect(shown, args[0]).toEqual(args);
          for (const secret of reading.secrets)
            expect(shown.join(" "), args[0]).not.toContain(secret);
          return reading.secrets.length > 0;
        });
        expect(signingIn.map(([name]) => name)).toEqual(
          expect.arrayContaining([
            "--password",
            "--cookies",
            "--proxy",
            "--geo-verification-proxy",
          ]),
        );
      },
      YT_DLP_PARSER_MS,
    );
  },
);
