import type { EventMap } from '../../lib/commands';

export type RegionState = EventMap['region-state'];

export function isRegionState(v: unknown): v is RegionState {
  return typeof v === 'object' && v !== null && typeof (v as { phase?: unknown }).phase === 'string';
}

export const hasId = (s: RegionState | null): s is RegionState & { id: number } =>
  !!s && s.id !== undefined && s.id !== null;
