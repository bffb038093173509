import { motion } from 'framer-motion';
import { useState } from 'react';
import { CardHeader, ListSelect, PanelCard } from '../../components';
import { errorText } from '../../lib/bridge';
import { invoke, type ShortcutChoice } from '../../lib/commands';
import { keysLabel } from '../../lib/linuxWords';
import { shortcutLabels, useShortcutConfig } from '../../lib/useShortcutConfig';
import { KeyCaps } from './KeyCaps';

export const SAVED_NOTICE = 'Saved. The new shortcut works right away.';

export const GOOD_TO_KNOW: ReadonlyArray<[string, string]> = [
  ['Cancel a recording or a screen selection', 'Esc'],
  ['Pressed while holding a shortcut, cancels it', 'Any other key'],
  ['Open the notch panels', 'Click'],
  ['Move the notch anywhere; it sticks to edges and corners', 'Drag'],
];

export const TRY_SAYING = [
  'Open Spotify',
  'Remind me Friday at 3 to call the bank',
  'Move my screenshots from Downloads to Pictures',
  'Snap Chrome to the left',
  'Remember that I prefer Celsius',
  "What's the weather tomorrow?",
] as const;

type Action = 'talk' | 'dictation' | 'region';

interface CardProps {
  index: number;
  title: string;
  explanation: string;
  label: string;
  options: ShortcutChoice[];
  disabled: boolean;
  onPick: (id: string) => void;
}

function ShortcutCard({ index, title, explanation, label, options, disabled, onPick }: CardProps) {
  const current = options.find((o) => keysLabel(o.label) === label)?.id ?? '';
  return (
    <motion.div
      className="shortcut-card"
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ type: 'spring', stiffness: 380, damping: 30, delay: 0.06 * index }}
    >
      <PanelCard className="shortcut-card__panel">
        <div className="shortcut-card__top">
          <span className="shortcut-card__title">{title}</span>
          <KeyCaps label={label} />
        </div>
        <p className="shortcut-card__text">{explanation}</p>
        <div className="shortcut-card__bottom">
          <span>Change to</span>
          <ListSelect
            className="pill-select"
            label={`${title} shortcut`}
            value={current}
            disabled={disabled}
            options={options.map((o) => ({ value: o.id, label: keysLabel(o.label) }))}
            onChange={onPick}
          />
        </div>
      </PanelCard>
    </motion.div>
  );
}

/** The held shortcuts, each one changeable among the choices the program offers. */
export function ShortcutsView() {
  const { config, setConfig } = useShortcutConfig();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const labels = shortcutLabels(config);

  const pick = async (action: Action, choice: string) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      setConfig(await invoke('shortcuts_set', { action, choice }));
      setNotice(SAVED_NOTICE);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const cards: Array<{ action: Action; title: string; explanation: string; label: string; options: ShortcutChoice[] }> = [
    {
      action: 'talk',
      title: 'Talk to Brimvale',
      explanation: 'Hold, ask a question or give a command, then let go. The answer is spoken back.',
      label: labels.talk,
      options: config?.talk_options ?? [],
    },
    {
      action: 'dictation',
      title: 'Dictate',
      explanation: "Hold where you're typing and speak. Let go and clean, punctuated text is typed at your cursor.",
      label: labels.dictation,
      options: config?.chord_options ?? [],
    },
    {
      action: 'region',
      title: 'Ask about your screen',
      explanation: `Hold, then draw around anything on screen. Next, hold ${labels.talk} and ask about it.`,
      label: labels.region,
      options: config?.chord_options ?? [],
    },
  ];

  return (
    <div className="shortcuts-view">
      <div className="shortcuts-view__head">
        <span>Hold a shortcut, speak, let go. That's the whole trick.</span>
        <span className="shortcuts-view__status" role="status">
          {error ? <span style={{ color: '#ff8a80' }}>{error}</span> : notice}
        </span>
      </div>
      <div className="shortcuts-view__cards">
        {cards.map((c, i) => (
          <ShortcutCard
            key={c.action}
            index={i}
            title={c.title}
            explanation={c.explanation}
            label={c.label}
            options={c.options}
            disabled={busy}
            onPick={(id) => pick(c.action, id)}
          />
        ))}
      </div>
      <div className="shortcuts-view__extras">
        <PanelCard>
          <CardHeader>Also good to know</CardHeader>
          <ul className="shortcuts-view__rows">
            {GOOD_TO_KNOW.map(([text, key]) => (
              <li key={text}>
                <span>{text}</span>
                <KeyCaps label={key} small />
              </li>
            ))}
          </ul>
        </PanelCard>
        <PanelCard>
          <CardHeader>Try saying</CardHeader>
          <div className="shortcuts-view__chips">
            {TRY_SAYING.map((t) => (
              <span key={t} className="shortcuts-view__chip">
                “{t}”
              </span>
            ))}
          </div>
        </PanelCard>
      </div>
    </div>
  );
}
