// The front end's one way to reach the host: commands out, events in.
//
// The host's message handler lives in an isolated script world that the page cannot touch. A
// small relay script there listens for "quorvex:request" DOM events on this window, posts their
// text to the handler and answers with a "quorvex:reply" DOM event; host events arrive the same
// way as "quorvex:event". Only plain strings cross between the worlds.

export type Unlisten = () => void;
export type EventHandler<T> = (payload: T) => void;

/** Delivers one command and settles with its value, or rejects with the host's failure text. */
export type Transport = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

const REQUEST_EVENT = "quorvex:request";
const REPLY_EVENT = "quorvex:reply";
const HOST_EVENT = "quorvex:event";
const LISTENING_EVENT = "quorvex:listening";

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
const listeners = new Map<string, Set<EventHandler<unknown>>>();

// A tray click can come while the page is still starting, before the part that acts on it is
// drawn, and the word that the page before this one went comes as it starts: each waits for its
// first listener instead of being lost. Other events tell of work their listener started itself,
// so none can come too early for it.
const HELD_UNTIL_HEARD = new Set(["tray-action", "page-reloaded"]);
const MOST_HELD = 32;
const held = new Map<string, unknown[]>();
let nextId = 1;
let wired = false;
let transport: Transport | null = null;

function parseDetail(event: Event): unknown {
  const detail = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== "string") return undefined;
  try {
    return JSON.parse(detail);
  } catch {
    return undefined;
  }
}

function onReply(event: Event): void {
  const message = parseDetail(event) as { id?: unknown; reply?: Envelope } | undefined;
  if (!message || typeof message.id !== "number") return;
  const waiter = pending.get(message.id);
  if (!waiter) return;
  pending.delete(message.id);
  const reply = message.reply;
  if (reply && reply.ok === true) waiter.resolve(reply.value);
  else waiter.reject(reply && reply.ok === false ? reply.error : "Malformed reply from the host");
}

function onHostEvent(event: Event): void {
  const message = parseDetail(event) as { event?: unknown; payload?: unknown } | undefined;
  if (!message || typeof message.event !== "string") return;
  dispatchLocal(message.event, message.payload);
}

function wire(): void {
  if (wired || typeof window === "undefined") return;
  wired = true;
  window.addEventListener(REPLY_EVENT, onReply);
  window.addEventListener(HOST_EVENT, onHostEvent);
  // The host keeps what it has to say (a tray click as the app starts) until the page listens.
  window.dispatchEvent(new Event(LISTENING_EVENT));
}
// From the start, so that an event sent before the page's first call or subscription is heard.
wire();

function deliver(name: string, handler: EventHandler<unknown>, payload: unknown): void {
  try {
    handler(payload);
  } catch (error) {
    console.error(`Listener of ${name} failed`, error);
  }
}

function dispatchLocal(name: string, payload: unknown): void {
  const handlers = [...(listeners.get(name) ?? [])];
  if (handlers.length === 0 && HELD_UNTIL_HEARD.has(name)) {
    const waiting = held.get(name) ?? [];
    held.set(name, [...waiting, payload].slice(-MOST_HELD));
  }
  for (const handler of handlers) deliver(name, handler, payload);
}

/** Text arguments at least this long travel as plain text after the request. */
export const BODY_THRESHOLD = 64 * 1024;

/**
 * The text the relay carries to the host. A long text argument (a state file's contents) escaped
 * into the JSON, then converted and parsed again on the way, costs seconds for an archive of tens
 * of megabytes; so the longest one follows the request's JSON line as it is, and the request
 * names it under `body`. JSON text never holds a raw line break, so the first one ends the head.
 */
export function encodeRequest(id: number, cmd: string, args: Record<string, unknown>): string {
  let bodyKey: string | undefined;
  for (const [key, value] of Object.entries(args)) {
    if (typeof value !== "string" || value.length < BODY_THRESHOLD) continue;
    if (bodyKey === undefined || value.length > (args[bodyKey] as string).length) bodyKey = key;
  }
  // The relay reads the id from the start of the text, so it stays the first member.
  if (bodyKey === undefined) return JSON.stringify({ id, cmd, args });
  const { [bodyKey]: body, ...rest } = args;
  return `${JSON.stringify({ id, cmd, args: rest, body: bodyKey })}\n${body as string}`;
}

function relayInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  wire();
  let text: string;
  try {
    text = encodeRequest(nextId, cmd, args);
  } catch (error) {
    return Promise.reject(`Arguments of ${cmd} are not JSON: ${String(error)}`);
  }
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent(REQUEST_EVENT, { detail: text }));
  });
}

/**
 * Looks at each call before it leaves; a promise it answers holds the call until it settles
 * (whichever way). Undefined lets the call go at once.
 */
export type CallGate = (cmd: string, args: Record<string, unknown>) => Promise<unknown> | undefined;

let gate: CallGate | null = null;

/** Puts a gate in front of every call, or removes it with null. */
export function setCallGate(next: CallGate | null): void {
  gate = next;
}

/** Calls a host command (or a `plugin:` shell service). Rejects with the plain failure text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const send = () => (transport ?? relayInvoke)(cmd, args) as Promise<T>;
  const held = gate?.(cmd, args);
  return held ? held.then(send, send) : send();
}

/** Subscribes to a host event; the subscription is in place when the promise settles. */
export function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  wire();
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const entry = handler as EventHandler<unknown>;
  set.add(entry);
  const waiting = held.get(name);
  held.delete(name);
  // After the caller has its subscription, as an event from the host would come.
  if (waiting) queueMicrotask(() => waiting.forEach((payload) => deliver(name, entry, payload)));
  return Promise.resolve(() => {
    listeners.get(name)?.delete(entry);
  });
}

/** Test seam: replaces the relay with a fake host, or restores it with null. */
export function setTransport(next: Transport | null): void {
  transport = next;
}

/** Test seam: delivers an event as if the host had sent it. */
export function emitForTest(name: string, payload: unknown): void {
  dispatchLocal(name, payload);
}
