// The two hosts' transports. Both speak the same JSON messages (see README.md beside this file):
//   page → host  {"id":1,"cmd":"settings_get","args":{"key":"mascot_name"}}
//   host → page  {"id":1,"ok":true,"value":…} | {"id":1,"ok":false,"error":"…"} | {"event":"…","payload":…}
// The host pushes every event to the page; subscribing and unsubscribing are page-side only.
import {
  CallbackRegistry,
  type CommandArgs,
  type Transport,
  installTransport,
} from './bridge';

/** Name of the WebKit script message handler the desktop host installs. */
export const WEBKIT_HANDLER = 'brimvale';
/** Global object through which the desktop host delivers replies and events. */
export const PAGE_RECEIVER = '__brimvale';
/** Query parameter that carries the harness WebSocket address (token included). */
export const IPC_QUERY = 'ipc';

export const LOST_TEXT = 'the connection to Brimvale was lost';
export const NO_BRIDGE_TEXT = 'not connected to Brimvale';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (message: string) => void;
}

/** Request ids, pending replies and incoming message handling, shared by both hosts. */
export class WireCore implements Transport {
  private m_nextId = 1;
  private m_nextSub = 1;
  private m_closed: string | null = null;
  private readonly m_pending = new Map<number, Pending>();

  constructor(
    private readonly m_registry: CallbackRegistry,
    private readonly m_post: (text: string) => void,
  ) {}

  invoke(cmd: string, args: CommandArgs): Promise<unknown> {
    if (this.m_closed !== null) return Promise.reject(this.m_closed);
    const id = this.m_nextId++;
    return new Promise((resolve, reject) => {
      this.m_pending.set(id, { resolve, reject });
      try {
        this.m_post(JSON.stringify({ id, cmd, args }));
      } catch (err) {
        this.m_pending.delete(id);
        reject(err instanceof Error ? err.message : String(err));
      }
    });
  }

  listen(_event: string, _callbackId: number): Promise<number> {
    return Promise.resolve(this.m_nextSub++);
  }

  unlisten(_event: string, _subscriptionId: number): void {}

  /** Handles one message from the host, as text or as an already parsed value. */
  receive(message: unknown): void {
    let msg: unknown = message;
    if (typeof message === 'string') {
      try {
        msg = JSON.parse(message);
      } catch {
        console.error('bridge: unreadable message from the host');
        return;
      }
    }
    if (!msg || typeof msg !== 'object') return;
    const m = msg as Record<string, unknown>;
    if (typeof m.event === 'string') {
      this.m_registry.deliver(m.event, m.payload ?? null);
      return;
    }
    if (typeof m.id !== 'number') return;
    const pending = this.m_pending.get(m.id);
    if (!pending) return; // a second reply to one id is ignored
    this.m_pending.delete(m.id);
    if (m.ok === true) pending.resolve(m.value ?? null);
    else pending.reject(typeof m.error === 'string' ? m.error : String(m.error ?? 'command failed'));
  }

  /** Rejects every waiting call and every later one with `reason`. */
  close(reason: string): void {
    if (this.m_closed !== null) return;
    this.m_closed = reason;
    for (const p of this.m_pending.values()) p.reject(reason);
    this.m_pending.clear();
  }
}

interface WebKitHandler {
  postMessage(message: unknown): void;
}

function webkitHandler(win: Window): WebKitHandler | null {
  const handlers = (win as unknown as { webkit?: { messageHandlers?: Record<string, WebKitHandler> } })
    .webkit?.messageHandlers;
  return handlers?.[WEBKIT_HANDLER] ?? null;
}

/** Desktop host: calls go out through the script message handler, answers come in through `PAGE_RECEIVER`. */
export function webkitTransport(win: Window, handler: WebKitHandler) {
  return (registry: CallbackRegistry) => {
    const core = new WireCore(registry, (text) => handler.postMessage(text));
    (win as unknown as Record<string, unknown>)[PAGE_RECEIVER] = {
      receive: (message: unknown) => core.receive(message),
    };
    return core;
  };
}

/** Harness host: one WebSocket; calls made before it opens wait for it. */
export function websocketTransport(url: string, makeSocket: (url: string) => WebSocket) {
  return (registry: CallbackRegistry) => {
    const queue: string[] = [];
    let open = false;
    let socket: WebSocket;
    const core = new WireCore(registry, (text) => {
      if (open) socket.send(text);
      else queue.push(text);
    });
    try {
      socket = makeSocket(url);
    } catch {
      core.close(LOST_TEXT);
      return core;
    }
    socket.addEventListener('open', () => {
      open = true;
      for (const text of queue.splice(0)) socket.send(text);
    });
    socket.addEventListener('message', (ev: MessageEvent) => {
      if (typeof ev.data === 'string') core.receive(ev.data);
    });
    socket.addEventListener('close', () => {
      open = false;
      core.close(LOST_TEXT);
    });
    return core;
  };
}

/** No host at all (a plain browser on the built files): every call fails with one clear text. */
export function detachedTransport() {
  return (registry: CallbackRegistry) => {
    const core = new WireCore(registry, () => {});
    core.close(NO_BRIDGE_TEXT);
    return core;
  };
}

export type HostKind = 'webkit' | 'harness' | 'none';

/** Picks the transport once, at start-up. */
export function startBridge(win: Window = window): HostKind {
  const handler = webkitHandler(win);
  if (handler) {
    installTransport(webkitTransport(win, handler));
    return 'webkit';
  }
  const ipc = new URLSearchParams(win.location.search).get(IPC_QUERY);
  if (ipc && /^wss?:\/\//.test(ipc)) {
    installTransport(websocketTransport(ipc, (u) => new WebSocket(u)));
    return 'harness';
  }
  installTransport(detachedTransport());
  return 'none';
}
