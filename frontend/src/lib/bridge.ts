// The page's only way to the native side: named commands that answer once, and named events.
// Which host carries them (the desktop web view or the loopback harness) is decided once at start-up;
// nothing above this module knows.
import { pageText } from './linuxWords';

export type CommandArgs = Record<string, unknown>;

/** What an event handler receives; views read only `payload`. */
export interface EventRecord<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type EventHandler<P = unknown> = (record: EventRecord<P>) => void;
export type UnlistenFn = () => void;

/** One way of reaching the shell. */
export interface Transport {
  /** Resolves with the command's JSON result or rejects with its message text. */
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  /** Asks for deliveries of `event` to `callbackId`; resolves with the subscription id. */
  listen(event: string, callbackId: number): Promise<number>;
  /** Stops deliveries for a subscription. */
  unlisten(event: string, subscriptionId: number): void;
}

/** The page-side callback registry: numeric ids for handlers, deliveries by event name. */
export class CallbackRegistry {
  private m_next = 1;
  private readonly m_handlers = new Map<number, { event: string; handler: EventHandler }>();

  register(event: string, handler: EventHandler): number {
    const id = this.m_next++;
    this.m_handlers.set(id, { event, handler });
    return id;
  }

  unregister(id: number): void {
    this.m_handlers.delete(id);
  }

  has(id: number): boolean {
    return this.m_handlers.has(id);
  }

  deliver(event: string, payload: unknown): void {
    // Copy first: a handler may unlisten while we walk the map.
    for (const [id, entry] of [...this.m_handlers]) {
      if (entry.event !== event || !this.m_handlers.has(id)) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (err) {
        // One broken handler must not keep the event from the others.
        console.error(`handler for ${event} failed`, err);
      }
    }
  }

  /** Event names with at least one handler, for tests and diagnostics. */
  events(): string[] {
    return [...new Set([...this.m_handlers.values()].map((e) => e.event))];
  }
}

interface BridgeState {
  transport: Transport;
  registry: CallbackRegistry;
  // subscription id → callback id, so unlisten can drop the page-side handler.
  subscriptions: Map<number, number>;
  readySaid: boolean;
}

/** The shell's own call by which the page says its event handlers are in place. */
export const READY_COMMAND = 'event:ready';

let current: BridgeState | null = null;

/** Makes `transport` the page's bridge; returns the registry that transport delivers events into. */
export function installTransport(
  make: (registry: CallbackRegistry) => Transport,
): CallbackRegistry {
  const registry = new CallbackRegistry();
  current = { transport: make(registry), registry, subscriptions: new Map(), readySaid: false };
  return registry;
}

/** Drops the installed transport (tests). */
export function uninstallTransport(): void {
  current = null;
}

function bridge(): BridgeState {
  if (!current) throw new Error('the bridge has not been started');
  return current;
}

/** Calls a command; an absent arguments object is sent as an empty one. No retries, no time-outs. */
export function invokeCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  let state: BridgeState;
  try {
    state = bridge();
  } catch (err) {
    return Promise.reject(errorText(err));
  }
  return state.transport.invoke(cmd, args ?? {}) as Promise<T>;
}

/**
 * Tells the host, once per page, that the island's handlers are registered: the host holds the events
 * emitted before (a reminder due at start-up) and sends them now, in order.
 */
export function pageReady(): void {
  if (!current || current.readySaid) return;
  current.readySaid = true;
  current.transport.invoke(READY_COMMAND, {}).catch(() => {});
}

/** Subscribes to an event; resolves to the function that ends the subscription. */
export async function listenEvent<P = unknown>(
  event: string,
  handler: EventHandler<P>,
): Promise<UnlistenFn> {
  const state = bridge();
  const callbackId = state.registry.register(event, handler as EventHandler);
  let subscriptionId: number;
  try {
    subscriptionId = await state.transport.listen(event, callbackId);
  } catch (err) {
    state.registry.unregister(callbackId);
    throw err;
  }
  state.subscriptions.set(subscriptionId, callbackId);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const cb = state.subscriptions.get(subscriptionId);
    if (cb !== undefined) state.registry.unregister(cb);
    state.subscriptions.delete(subscriptionId);
    state.transport.unlisten(event, subscriptionId);
  };
}

/** The text a view shows for a failure: a command's message in the page's words, anything else as text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return pageText(err);
  if (err instanceof Error) return pageText(err.message);
  if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string') {
    return pageText(err.message);
  }
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}
