// Links that sign in, each as the user gave it and as the screen shows it: a user and password, a
// signed query, and both with a port, a cloud signature and a fragment's token. Every secret
// holds "hunter", which nothing else in them does.

export interface SecretLink {
  form: string;
  link: string;
  shown: string;
}

export const SECRET_LINKS: SecretLink[] = [
  {
    form: "a user and password",
    link: "https://me:hunter1@site.test/v",
    shown: "https://(REDACTED)@site.test/v",
  },
  {
    form: "a signed query",
    link: "https://site.test/v?id=7&token=hunter2&sig=hunter3",
    shown: "https://site.test/v?id=7&token=(REDACTED)&sig=(REDACTED)",
  },
  {
    form: "both, a signature and a fragment's token",
    link: "http://me:hunter4@site.test:8080/a/b?X-Amz-Signature=hunter5#access_token=hunter6",
    shown:
      "http://(REDACTED)@site.test:8080/a/b?X-Amz-Signature=(REDACTED)#access_token=(REDACTED)",
  },
  {
    form: "the signed keys of clouds and CDNs, a web token and a session",
    link: "https://site.test/v.mp4?X-Goog-Signature=hunter7&hmac=hunter8&jwt=hunter9&hdnts=exp=1~hmac=hunter10&sessionid=hunter11",
    shown:
      "https://site.test/v.mp4?X-Goog-Signature=(REDACTED)&hmac=(REDACTED)&jwt=(REDACTED)&hdnts=(REDACTED)&sessionid=(REDACTED)",
  },
  {
    form: "a checksum beside the time the link expires",
    link: "https://site.test/v.mp4?expires=1700000000&md5=hunter12",
    shown: "https://site.test/v.mp4?expires=1700000000&md5=(REDACTED)",
  },
];

/** The cases of a table test: the form's name, then the link and how it shows. */
export const SECRET_LINK_CASES = SECRET_LINKS.map(
  ({ form, link, shown }) => [form, link, shown] as const,
);
