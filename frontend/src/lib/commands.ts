// The one typed command client: every command the page calls, with its argument keys and, where a
// view reads it, its result. Views call `commands.<name>(...)` or `invoke('<name>', {...})`, never the
// raw bridge, so a misspelt name or argument key fails the type check.
import { invokeCommand } from './bridge';

export type AssistantStateName =
  | 'sleeping'
  | 'idle'
  | 'listening'
  | 'thinking'
  | 'speaking'
  | 'muted'
  | 'offline'
  | 'error';

export interface ShortcutChoice {
  id: string;
  label: string;
}

export interface ShortcutConfig {
  talk: ShortcutChoice;
  dictation: ShortcutChoice;
  region: ShortcutChoice;
  talk_options: ShortcutChoice[];
  chord_options: ShortcutChoice[];
}

/** The keys the page may read and write through `settings_get` / `settings_set`. */
export type PageSettingKey =
  | 'panel_scale'
  | 'island_hover_open'
  | 'mascot_name'
  | 'mascot_color'
  | 'weather_place'
  | 'weather_unit';

export type ClipKind = 'text' | 'link' | 'code' | 'image' | 'files';

/** One clipboard history item as the list command gives it. */
export interface ClipRecord {
  id: number;
  created_utc: number;
  pinned: boolean;
  kind: ClipKind;
  preview: string;
  text: string;
  truncated: boolean;
  chars: number;
  words: number;
  lines: number;
  image_width?: number | null;
  image_height?: number | null;
  image_bytes?: number | null;
  file_count?: number | null;
}

export interface ClipboardStatus {
  enabled: boolean;
  retention_days: number;
  count: number;
  image_bytes: number;
}

type None = Record<string, never>;
type Id = { id: number | string };

/** Command name → [arguments, result]. `unknown` results are typed by the feature that reads them. */
export interface CommandMap {
  // island window
  publish_hit_area: [{ version: number; rects: unknown[] }, unknown];
  set_island_expanded: [{ expanded: boolean }, unknown];
  island_drag_begin: [None, unknown];
  island_placement: [None, unknown];
  // assistant state
  get_assistant_state: [None, AssistantStateName];
  // screen region
  region_status: [None, unknown];
  region_start: [None, unknown];
  region_cancel: [None, unknown];
  region_preview: [Id, string];
  // settings
  settings_get: [{ key: PageSettingKey }, string | null];
  settings_set: [{ key: PageSettingKey; value: string }, unknown];
  // shortcuts
  shortcuts_get: [None, ShortcutConfig];
  shortcuts_set: [{ action: string; choice: string }, ShortcutConfig];
  // to-dos
  todos_list: [None, unknown];
  todos_add: [{ title: string }, unknown];
  todos_set_done: [{ id: number; done: boolean }, unknown];
  todos_remove: [{ id: number }, unknown];
  // scheduled tasks
  tasks_list: [None, unknown];
  tasks_add: [{ input: unknown }, unknown];
  tasks_remove: [{ id: number }, unknown];
  tasks_set_enabled: [{ id: number; enabled: boolean }, unknown];
  tasks_next: [None, unknown];
  tasks_runs: [{ limit: number }, unknown];
  // snippets
  snippets_list: [None, unknown];
  snippets_add: [{ name: string; body: string }, number];
  snippets_remove: [{ id: number }, unknown];
  snippet_copy: [{ id: number }, unknown];
  // launcher
  launcher_view: [{ query: string }, unknown];
  launcher_launch: [Id, unknown];
  launcher_star: [{ id: number | string; starred: boolean }, unknown];
  launcher_icons: [{ ids: Array<number | string> }, unknown];
  // clipboard
  clipboard_list: [{ query: string; kind: ClipKind | null }, ClipRecord[]];
  clipboard_copy: [{ id: number }, unknown];
  clipboard_thumb: [{ id: number }, string];
  clipboard_preview: [{ id: number }, string];
  clipboard_delete: [{ id: number }, unknown];
  clipboard_pin: [{ id: number; pinned: boolean }, unknown];
  clipboard_clear: [{ includePinned: boolean }, unknown];
  clipboard_status: [None, ClipboardStatus];
  clipboard_set_enabled: [{ enabled: boolean }, unknown];
  clipboard_set_retention: [{ days: number }, unknown];
  // quick controls
  controls_state: [None, unknown];
  volume_set: [{ volume: number }, unknown];
  mute_set: [{ muted: boolean }, unknown];
  dark_set: [{ dark: boolean }, unknown];
  radio_set: [{ name: string; on: boolean }, unknown];
  airplane_set: [{ on: boolean }, unknown];
  open_settings: [{ page: string }, unknown];
  // Wi-Fi and Bluetooth
  wifi_scan: [None, unknown];
  wifi_disconnect: [None, unknown];
  wifi_connect: [{ ssid: string; password: string | null }, unknown];
  bluetooth_devices: [{ discover: boolean }, unknown];
  bluetooth_pair: [Id, unknown];
  bluetooth_unpair: [Id, unknown];
  // sound
  audio_outputs: [None, unknown];
  mixer_list: [None, unknown];
  audio_output_set: [Id, unknown];
  mixer_set_volume: [{ id: number | string; volume: number }, unknown];
  mixer_set_mute: [{ id: number | string; muted: boolean }, unknown];
  // energy and display
  energy_state: [None, unknown];
  energy_set_plan: [Id, unknown];
  energy_saver_set: [{ on: boolean }, unknown];
  display_set_mode: [{ mode: string }, unknown];
  // media
  media_state: [None, unknown];
  media_command: [{ command: string }, unknown];
  // power
  power_request: [{ action: string }, unknown];
  power_confirm: [{ token: string; action: string }, unknown];
  power_cancel: [{ token: string }, unknown];
  // status
  get_stats: [None, unknown];
  speed_last: [None, unknown];
  speed_run: [None, unknown];
  get_weather: [None, unknown];
  // wallpaper
  wallpaper_list: [{ source: string }, unknown];
  wallpaper_thumb: [Id, unknown];
  wallpaper_apply: [Id, unknown];
  // model key and data
  secret_status: [None, unknown];
  secret_remove: [{ name: string }, unknown];
  secret_save: [{ name: string; value: string }, unknown];
  gemini_check_key: [None, unknown];
  open_help_link: [{ target: string }, unknown];
  local_data_erase: [{ includeSecrets: boolean }, unknown];
  // voice
  voice_status: [None, unknown];
  voice_play_last: [None, unknown];
  voice_test_record: [None, unknown];
  voice_test_tone: [None, unknown];
  voice_stop_playback: [None, unknown];
  voice_set_enabled: [{ enabled: boolean }, unknown];
  voice_set_echo: [{ echo: boolean }, unknown];
  voice_set_hold: [{ holdMs: number }, unknown];
  // assistant
  assistant_status: [None, unknown];
  assistant_test: [None, unknown];
  assistant_stop: [None, unknown];
  assistant_set_enabled: [{ enabled: boolean }, unknown];
  assistant_set_web_search: [{ enabled: boolean }, unknown];
  assistant_set_dictation: [{ enabled: boolean }, unknown];
  assistant_set_memory: [{ enabled: boolean }, unknown];
  assistant_set_voice: [{ voice: string }, unknown];
  // memories
  memory_list: [None, unknown];
  memory_clear: [None, unknown];
  memory_update: [{ id: number; text: string }, unknown];
  memory_remove: [{ id: number }, unknown];
}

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
  'island-placement': {
    dock: string;
    dragging: boolean;
    pill: { x: number; y: number };
    area: { left: number; top: number; right: number; bottom: number };
  };
  'cursor-frame': { present: boolean; x: number; y: number };
  'region-state': {
    id?: number | string | null;
    phase: string;
    rect?: { width: number; height: number } | null;
    message?: string | null;
  };
  'reminder-fired': { title: string };
  'shortcuts-changed': ShortcutConfig;
  'clipboard-changed': null;
  'tasks-ran': null;
}

export type EventName = keyof EventMap;
