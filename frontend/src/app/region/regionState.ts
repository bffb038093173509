import type { EventMap } from '../../lib/commands';

export type RegionState = EventMap['region-state'];

export function isRegionState(v: unknown): v is RegionState {
  return typeof v === 'object' && v !== null && typeof (v as { phase?: unknown }).phase === 'string';
}

export const hasId = (s: RegionState | null): s is RegionState & { id: number } =>
  !!s && s.id !== undefined && s.id !== null;

/** What the talk key can do now, as the voice status tells it; null until it has been read. */
export interface TalkKeyReach {
  enabled: boolean;
  keys_everywhere: boolean;
}

/** The ready toast's line: the talk key where it works now, or what to do first where it does not. */
export function askHint(talk: string, reach: TalkKeyReach | null): string {
  if (reach && !reach.enabled) return 'Turn on the voice shortcut to ask about it';
  if (reach && !reach.keys_everywhere) return `Hold ${talk} in an X11 app and ask about it`;
  return `Hold ${talk} and ask about it`;
}
