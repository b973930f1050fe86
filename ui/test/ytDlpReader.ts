// yt-dlp's own option parser, run over argument lists in one Python process, so tests can hold
// the front end's reading of a list against the reading of the program it drives.

import { execFileSync, spawnSync } from "node:child_process";

const PYTHON = "/usr/bin/python3";

// Whether the package is there, found without importing it: an import takes a second of CPU,
// which a loaded machine stretches past any short limit, and a probe that ran out would skip the
// suites instead of failing them.
const FIND_YT_DLP =
  "import importlib.util, sys; sys.exit(importlib.util.find_spec('yt_dlp') is None)";

/** Why the tests that need yt-dlp's Python package are skipped, or nothing when it is present. */
export const ytDlpMissing =
  spawnSync(PYTHON, ["-c", FIND_YT_DLP], { stdio: "ignore" }).status === 0
    ? undefined
    : "skipped: yt-dlp's Python package is not installed";

/**
 * How long one run of yt-dlp's parser may take: a second of CPU to import yt-dlp and a few more
 * for a few hundred lists, a minute on a machine at load 100. A test that runs it gives itself this
 * much.
 */
export const YT_DLP_PARSER_MS = 120_000;

// Answers, per list, the options yt-dlp read (each by its first long name), the values it kept
// for the options that carry a secret, the user and password it takes from its proxies and links
// (urllib's own reading: a proxy through the proxy handler, a link as yt-dlp signs in with it),
// the headers it will send, the texts it hands on to extractors, downloaders and
// post-processors, the downloaders the list selects and the arguments each downloader would be
// given (yt-dlp's own choice by the names before ":"); null for a list it refuses.
const READ_WITH_YT_DLP = `
import json, optparse, sys
from urllib.parse import urlsplit
from urllib.request import _parse_proxy
from yt_dlp.downloader.external import _BY_NAME, get_external_downloader
from yt_dlp.options import create_parser
from yt_dlp.utils import Config, _configuration_args
def selected(choices):
    found = [get_external_downloader(name) for name in (choices or {}).values()]
    return sorted({klass.get_basename() for klass in found if klass})
def handed(argdict):
    def given(name, klass):
        # ffmpeg takes arguments before its inputs and before its output.
        keys = [("_i1", "_i"), ("_o1", "_o", "")] if name == "ffmpeg" else [None]
        return [arg for k in keys for arg in _configuration_args(name, argdict, klass.EXE_NAME, k)]
    return {name: given(name, klass) for name, klass in _BY_NAME.items()}
SECRET_DESTS = ["username", "password", "twofactor", "videopassword", "ap_username",
                "ap_password", "client_certificate_password", "cookiefile", "cookiesfrombrowser"]
def signs_in(address, read):
    try:
        return [text for text in read(address) if text] if address else []
    except ValueError:
        return []
proxy_user = lambda address: _parse_proxy(address)[1:3]
link_user = lambda address: (urlsplit(address).username, urlsplit(address).password)
process = optparse.Option.process
def texts(value):
    if isinstance(value, str):
        return [value]
    if isinstance(value, dict):
        return [text for key, item in value.items() for text in texts(item)]
    if isinstance(value, (list, tuple)):
        return [text for item in value for text in texts(item)]
    return []
answers = []
for args in json.loads(sys.stdin.read()):
    read = []
    def record(option, opt, value, values, parser):
        read.append(option._long_opts[0] if option._long_opts else opt)
        return process(option, opt, value, values, parser)
    optparse.Option.process = record
    try:
        opts, links = create_parser().parse_args(args)
        secrets = [getattr(opts, dest) for dest in SECRET_DESTS]
        for proxy in (opts.proxy, opts.geo_verification_proxy, opts.cn_verification_proxy):
            secrets += signs_in(proxy, proxy_user)
        secrets += [text for link in links for text in signs_in(link, link_user)]
        answers.append({"read": read,
                        "secrets": [s for s in secrets if isinstance(s, str)],
                        "headers": opts.headers or {},
                        "handedOn": texts([opts.extractor_args, opts.external_downloader_args,
                                           opts.postprocessor_args]),
                        "echo": f"[debug] Command-line config: {Config.hide_login_info(args)}",
                        "selected": selected(opts.external_downloader),
                        "handed": handed(opts.external_downloader_args)})
    except BaseException:
        answers.append(None)
print(json.dumps(answers))
`;

export interface YtDlpReading {
  /** The options read, in order, each by its first long name. */
  read: string[];
  /** The texts yt-dlp kept as sign-in values or as the cookies file, and the users and passwords
   * of its proxies and links. */
  secrets: string[];
  /** The headers it will send, by name. */
  headers: Record<string, string>;
  /** Every text of the extractor, downloader and post-processor arguments it keeps. */
  handedOn: string[];
  /** The line in which yt-dlp with -v echoes the list. */
  echo: string;
  /** The downloaders the list selects, by yt-dlp's names ("curl", "aria2c", "httpie"). */
  selected: string[];
  /** The arguments yt-dlp would give each of its downloaders, by the same names. */
  handed: Record<string, string[]>;
}

/** yt-dlp's reading of each list, or null where it refuses the list. */
export function readWithYtDlp(lists: readonly (readonly string[])[]): (YtDlpReading | null)[] {
  const out = execFileSync(PYTHON, ["-c", READ_WITH_YT_DLP], {
    input: JSON.stringify(lists),
    timeout: YT_DLP_PARSER_MS - 5_000,
  });
  return JSON.parse(String(out));
}

// Every option of yt-dlp's parser that takes values: its first long name and how many it takes.
const LIST_OPTIONS = `
import json
from yt_dlp.options import create_parser
print(json.dumps([[o._long_opts[0], o.nargs] for o in create_parser()._get_all_options()
                  if o.takes_value() and o._long_opts]))
`;

/** The options of yt-dlp that take values, each with how many. */
export function ytDlpOptionsWithValues(): [name: string, values: number][] {
  const out = execFileSync(PYTHON, ["-c", LIST_OPTIONS], { timeout: YT_DLP_PARSER_MS - 5_000 });
  return JSON.parse(String(out));
}
