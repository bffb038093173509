// The settings tab's pure rules: the key draft's hint, the hold-time choice shown, the erase summary.
import { pageText } from '../../lib/linuxWords';

export const HOLD_CHOICES = [
  { id: '200', label: '0.2 s', ms: 200 },
  { id: '300', label: '0.3 s', ms: 300 },
  { id: '500', label: '0.5 s', ms: 500 },
  { id: '800', label: '0.8 s', ms: 800 },
] as const;

export const RETENTION_DAYS = [1, 7, 14, 30, 90, 365] as const;
export const retentionLabel = (days: number) => (days === 1 ? '1 day' : `${days} days`);

const ERASE_LABELS: Record<string, string> = {
  todos: 'to-dos',
  snippets: 'snippets',
  tasks: 'scheduled tasks',
  launcher_usage: 'app history entries',
  clipboard_items: 'clipboard items',
  memories: 'memories',
  settings: 'settings',
  secrets: 'saved keys',
};

export type KeyDraft = { ok: true; key: string } | { ok: false; hint: string | null };

/** The trimmed draft when it can be saved, else the hint to show (none for an empty draft). */
export function checkKeyDraft(draft: string): KeyDraft {
  const key = draft.trim();
  if (key === '') return { ok: false, hint: null };
  const length = [...key].length;
  if (length < 20) return { ok: false, hint: 'That looks too short for an API key.' };
  if (length > 128) return { ok: false, hint: 'That looks too long for an API key.' };
  if (!/^[A-Za-z0-9_.-]+$/.test(key)) {
    return { ok: false, hint: 'Keys only contain letters, numbers, dots, dashes and underscores.' };
  }
  return { ok: true, key };
}

/** The hold-time choice nearest to `ms`; a tie goes to the shorter one. */
export function nearestHold(ms: number): (typeof HOLD_CHOICES)[number] {
  let best: (typeof HOLD_CHOICES)[number] = HOLD_CHOICES[0];
  for (const choice of HOLD_CHOICES) {
    if (Math.abs(choice.ms - ms) < Math.abs(best.ms - ms)) best = choice;
  }
  return best;
}

/** "Erased 3 to-dos, 1 saved keys." from the erase result's counts, in their order. */
export function eraseSummary(counts: unknown): string {
  const items: string[] = [];
  if (counts && typeof counts === 'object') {
    for (const [key, value] of Object.entries(counts as Record<string, unknown>)) {
      if (typeof value === 'number' && value > 0) items.push(`${value} ${ERASE_LABELS[key] ?? key}`);
    }
  }
  return items.length === 0 ? 'Nothing needed to be erased.' : `Erased ${items.join(', ')}.`;
}

/** "Key saved Mar 5, 3:07 PM" in the system's locale. */
export function keySavedText(updatedUtc: number): string {
  const when = new Date(updatedUtc * 1000).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  return `Key saved ${when}`;
}

export const errorText = (e: unknown) => pageText(e instanceof Error ? e.message : String(e));

/**
 * The Dictation row's hint. Without a key, dictation still types what the offline recogniser heard
 * (without Gemini's cleanup), so the hint says so rather than asking for a key; where that
 * recogniser is not installed, dictation needs the key after all.
 */
export function dictationHint(chord: string, status: { has_key: boolean; offline_speech: boolean } | null): string {
  if (status && !status.has_key) {
    return status.offline_speech
      ? `Hold ${chord} to type, offline without a key`
      : 'Needs a Gemini key: the offline recogniser is not installed';
  }
  return `Hold ${chord}, speak, release to type`;
}
