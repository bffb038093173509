// The one typed command client: every command the page calls, with its argument keys and result.
// Views call `invoke('<name>', {...})`, never the raw bridge, so a misspelt name or argument key fails
// the type check.
import { invokeCommand } from './bridge';

// The commands, their argument and result types and the records they use are generated from the
// command catalogue (src/app/command_catalogue.json) into commands.generated.ts.
export * from './commands.generated';
import type { CommandMap, ShortcutConfig, AssistantStateName } from './commands.generated';

type None = Record<string, never>;

export type CommandName = keyof CommandMap;
export type ArgsOf<K extends CommandName> = CommandMap[K][0];
export type ResultOf<K extends CommandName> = CommandMap[K][1];

type ArgsParam<K extends CommandName> = ArgsOf<K> extends None ? [args?: None] : [args: ArgsOf<K>];

/** Calls one of the page's commands; rejects with the command's message text. */
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<ResultOf<K>> {
  return invokeCommand<ResultOf<K>>(cmd, (args[0] ?? {}) as Record<string, unknown>);
}

/** The event names the page subscribes to, with the payloads it reads. */
export interface EventMap {
  'assistant-state': AssistantStateName;
  'assistant-transcript': { role: string; text: string; done: boolean };
  'assistant-notice': string;
  'dictation-live': string;
  'voice-state': { state: 'idle' | 'listening' | 'error'; message?: string };
  'voice-level': number;
  'voice-clip': { outcome: string; duration_ms: number; silent: boolean; truncated: boolean };
  'voice-note-changed': null;
  'island-placement': {
    dock: string;
    dragging: boolean;
    pill: { x: number; y: number };
    area: { left: number; top: number; right: number; bottom: number };
  };
  'cursor-frame': { present: boolean; x: number; y: number };
  'island-open': null;
  'region-state': {
    id?: number | null;
    phase: string;
    rect?: { width: number; height: number } | null;
    message?: string | null;
  };
  'reminder-fired': { title: string };
  'session-locked': { locked: boolean };
  'shortcuts-changed': ShortcutConfig;
  'clipboard-changed': null;
  'tasks-ran': null;
}

export type EventName = keyof EventMap;
