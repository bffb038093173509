import type { AssistantStateName } from '../../lib/commands';
import type { Tone } from './palette';

export type Mood =
  | 'idle'
  | 'curious'
  | 'happy'
  | 'alert'
  | 'listening'
  | 'thinking'
  | 'speaking'
  | 'sleeping'
  | 'muted'
  | 'offline'
  | 'error';

export type EyeShape = 'open' | 'wide' | 'happy' | 'closed' | 'cross' | 'up' | 'half';
export type MouthShape = 'none' | 'smile' | 'grin' | 'o' | 'flat' | 'wobble' | 'talk';
export type LegPose = 'stand' | 'raised' | 'tucked';

export interface MoodLook {
  eyes: EyeShape;
  mouth: MouthShape;
  legs: LegPose;
  tone: Tone;
  bob: number;
  word: string;
}

export const MOODS: Record<Mood, MoodLook> = {
  idle: { eyes: 'open', mouth: 'none', legs: 'stand', tone: 'own', bob: 12, word: 'resting' },
  curious: { eyes: 'wide', mouth: 'none', legs: 'stand', tone: 'own', bob: 8, word: 'watching' },
  happy: { eyes: 'happy', mouth: 'smile', legs: 'raised', tone: 'own', bob: 2, word: 'happy' },
  alert: { eyes: 'wide', mouth: 'o', legs: 'raised', tone: 'own', bob: 2, word: 'has news' },
  listening: { eyes: 'wide', mouth: 'none', legs: 'raised', tone: 'own', bob: 0, word: 'listening' },
  thinking: { eyes: 'up', mouth: 'flat', legs: 'stand', tone: 'own', bob: 0, word: 'thinking' },
  speaking: { eyes: 'open', mouth: 'talk', legs: 'stand', tone: 'own', bob: 6, word: 'speaking' },
  sleeping: { eyes: 'closed', mouth: 'none', legs: 'tucked', tone: 'own', bob: 20, word: 'asleep' },
  muted: { eyes: 'half', mouth: 'flat', legs: 'tucked', tone: 'muted', bob: 0, word: 'muted' },
  offline: { eyes: 'half', mouth: 'wobble', legs: 'tucked', tone: 'offline', bob: 0, word: 'offline' },
  error: { eyes: 'cross', mouth: 'wobble', legs: 'raised', tone: 'error', bob: 0, word: 'having a problem' },
};

export type IslandMode = 'rest' | 'near' | 'expanded';

/** The mood for what the island is doing; the first rule that matches wins. */
export function moodFor(
  assistant: AssistantStateName | string,
  mode: IslandMode,
  listening: boolean,
  hovering: boolean,
  alertShown: boolean,
): Mood {
  if (assistant === 'error') return 'error';
  if (assistant === 'offline') return 'offline';
  if (listening || assistant === 'listening') return 'listening';
  if (assistant === 'speaking') return 'speaking';
  if (assistant === 'thinking') return 'thinking';
  if (alertShown) return 'alert';
  if (assistant === 'muted') return 'muted';
  if (hovering) return 'happy';
  if (assistant === 'sleeping') return 'sleeping';
  if (mode === 'rest') return 'idle';
  return 'curious';
}

export type MoveKind = 'descend' | 'pop' | 'duck' | 'jump' | 'tuck' | 'wiggle' | 'hop-left' | 'hop-right';

export interface Cue {
  kind: MoveKind;
  id: number;
}

export function cueForModeChange(from: IslandMode, to: IslandMode): MoveKind | null {
  if (from === to) return null;
  if (to === 'expanded') return 'jump';
  if (from === 'expanded') return 'tuck';
  if (to === 'near') return 'pop';
  return 'duck';
}

export function mascotLabel(name: string, mood: Mood): string {
  return `${name} is ${MOODS[mood].word}`;
}
