export { Mascot, MascotEyes } from './Mascot';
export { moodFor, cueForModeChange, mascotLabel, MOODS, type Mood, type Cue, type MoveKind, type IslandMode } from './moods';
export {
  mascotIdentityStore,
  createMascotIdentityStore,
  useMascotIdentity,
  COLOR_PRESETS,
  DEFAULT_IDENTITY,
  type MascotIdentity,
} from './identity';
export { createPointerFeed, PointerFeedContext, type PointerFeed } from './pointerFeed';
export { paletteFor, toneColor } from './palette';
