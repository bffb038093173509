// A bridge for tests: records every call, answers from a script, and emits events on demand.
import { installTransport, type CallbackRegistry, type CommandArgs } from '../lib/bridge';
import type { CommandName, EventMap, EventName } from '../lib/commands';

export interface RecordedCall {
  cmd: string;
  args: CommandArgs;
}

type Answer = (args: CommandArgs) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class ScriptedBridge {
  readonly calls: RecordedCall[] = [];
  private readonly m_script = new Map<string, Answer>();
  private m_otherwise: ((cmd: string) => string) | null = null;
  private readonly m_active = new Map<number, string>();
  private m_nextSub = 1;
  private m_held: Array<() => void> | null = null;
  private m_registry!: CallbackRegistry;

  constructor() {
    this.m_registry = installTransport(() => ({
      invoke: (cmd, args) => this.invoke(cmd, args),
      listen: (event) => this.listen(event),
      unlisten: (_event, sub) => {
        this.m_active.delete(sub);
      },
    }));
  }

  /** Answers `cmd` with a value, or with what `fn(args)` returns (a throw or rejection fails the call). */
  answer(cmd: CommandName | string, value: unknown): this {
    this.m_script.set(cmd, typeof value === 'function' ? (value as Answer) : () => value);
    return this;
  }

  /** Fails `cmd` with a message text. */
  fail(cmd: CommandName | string, message: string): this {
    this.m_script.set(cmd, () => {
      throw message;
    });
    return this;
  }

  /** Fails every command without a script of its own with what `message(cmd)` gives. */
  failOthers(message: (cmd: string) => string): this {
    this.m_otherwise = message;
    return this;
  }

  callsOf(cmd: CommandName | string): CommandArgs[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** Delivers an event to every page handler registered for it. */
  emit<E extends EventName>(event: E, payload: EventMap[E]): void {
    this.m_registry.deliver(event, payload);
  }

  /** Number of confirmed subscriptions to `event` that have not been ended. */
  listening(event: EventName | string): number {
    return [...this.m_active.values()].filter((e) => e === event).length;
  }

  /** Keeps new subscriptions unconfirmed until `releaseListens`. */
  holdListens(): void {
    this.m_held ??= [];
  }

  releaseListens(): void {
    const held = this.m_held ?? [];
    this.m_held = null;
    for (const confirm of held) confirm();
  }

  private invoke(cmd: string, args: CommandArgs): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.m_script.get(cmd);
    if (!answer) return Promise.reject(this.m_otherwise ? this.m_otherwise(cmd) : `Command ${cmd} not found`);
    try {
      return Promise.resolve(answer(args)).catch((err) => {
        throw typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
      });
    } catch (err) {
      return Promise.reject(typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));
    }
  }

  private listen(event: string): Promise<number> {
    const sub = this.m_nextSub++;
    const confirm = () => this.m_active.set(sub, event);
    if (this.m_held) {
      return new Promise((resolve) => this.m_held!.push(() => (confirm(), resolve(sub))));
    }
    confirm();
    return Promise.resolve(sub);
  }
}

export function scriptedBridge(): ScriptedBridge {
  return new ScriptedBridge();
}
