// User presets whose arguments carry a secret in a form yt-dlp or a program it hands on to reads:
// an alias (defined in one preset, used in another), an extractor, a downloader or a
// post-processor, a command it runs through a shell, a link or a proxy that signs in, a value an
// earlier editor split at its blanks. Every secret holds "hunter", which nothing else in them
// does.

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
  { name: "Alias of another preset", args: ["--signin", "hunter7"] },
  {
    name: "Links that sign in",
    args: [
      "--proxy",
      "http://me@mail.test:hunter8@proxy.test:3128",
      "https://me:it'shunter9@site.test/v",
      "https://me:p@sshunter10@site.test/v",
    ],
  },
  {
    name: "Proxies without a scheme",
    args: [
      "--proxy",
      "me:hunter11@proxy.test:3128",
      "--geo-verification-proxy",
      "me:hunter12@proxy.test:3128",
    ],
  },
  {
    name: "curl",
    args: [
      "--downloader",
      "curl",
      "--external-downloader-args",
      "curl:-ume:hunter13 -U pme:hunter14 -b sid=hunter15",
    ],
  },
  {
    name: "Proxy passwords with # ? /",
    args: [
      "--proxy",
      "http://me:pw#hunter16@proxy.test:3128",
      "--geo-verification-proxy=me:p?w/hunter17@proxy.test:3128",
      "--cn-verification-proxy",
      "socks5://me:hunter18#x@proxy.test:1080",
    ],
  },
  {
    name: "Key header",
    args: ["--add-header", "Ocp-Apim-Subscription-Key: hunter19"],
  },
  {
    name: "httpie and curl certificates",
    args: [
      "--downloader-args",
      "httpie:-a me:hunter20",
      "--downloader-args",
      "curl:--cert cert.pem:hunter21 --cert=c.pem:hunter22 --proxy-cert p.pem:hunter23",
    ],
  },
  { name: "curl after a download", args: ["--exec", "curl -u me:hunter24 https://hook.test/done"] },
  {
    name: "Commands through a shell",
    args: [
      "--exec",
      "sh -c 'curl -u me:hunter25 https://hook.test/x && echo ok'",
      "--use-postprocessor",
      "Exec:exec_cmd=bash -c 'wget --password=hunter26 y';when=after_move",
    ],
  },
  { name: "Split by an earlier editor", args: ["--video-password", '"correct', 'hunter27"'] },
  // Commands in languages the app does not read as arguments, and programs that sign in by rules
  // of their own: what a sign-in looks like in them is hidden.
  {
    name: "Inline code",
    args: [
      "--exec",
      `python3 -c "import os; os.system('curl -sS -u me:hunter28 https://hook.test/x')"`,
      "--exec",
      `python3 -c "import requests; requests.get('https://hook.test/x', headers={'Authorization': 'Bearer hunter29'}, auth=('me', 'hunter30'))"`,
      "--exec",
      `perl -e 'system("curl","-sS","-u","me:hunter31","https://hook.test/x")'`,
      "--exec",
      `node -e "fetch('https://hook.test/x',{headers:{Authorization:'Bearer hunter32'}})"`,
    ],
  },
  {
    name: "Shell forms",
    args: [
      "--exec",
      "eval 'curl -sS -u me:hunter33 https://hook.test/x'",
      "--exec",
      `sh -c 'curl -sS -u "me:$1" https://hook.test/x' sh hunter34`,
      "--exec",
      "bash -c $'curl -sS -u me:hunter35 https://hook.test/x'",
      "--exec",
      "bash <<< 'curl -sS -u me:hunter36 https://hook.test/x'",
      "--exec",
      "ssh backup.test 'curl -sS -u me:hunter37 https://hook.test/x'",
    ],
  },
  {
    name: "Programs that sign in by their own rules",
    args: [
      "--exec",
      `curl -sS -d '{"password":"hunter38"}' -H 'Authentication: Bearer hunter39' https://hook.test/x`,
      "--exec",
      "sshpass -p hunter40 scp {} b.test:/m/; lftp -u me,hunter41 f.test; smbclient //n.test/m -U me%hunter42",
      "--exec",
      "curl -sS https://chat.test/bot1234:hunter43/send 'https://hook.test/y?token=hunter44'",
      "--use-postprocessor",
      "Exec:exec=curl -sS -u me:hunter45 https://hook.test/x",
    ],
  },
];
