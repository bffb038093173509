import { Fragment } from 'react';

/** A key label ("Ctrl + Shift") drawn as key caps with a "+" between keys. */
export function KeyCaps({ label, small = false }: { label: string; small?: boolean }) {
  const keys = label.split(' + ');
  return (
    <span className={`key-caps${small ? ' key-caps--small' : ''}`} aria-label={label}>
      {keys.map((k, i) => (
        <Fragment key={`${i}-${k}`}>
          {i > 0 && (
            <span className="key-caps__plus" aria-hidden="true">
              +
            </span>
          )}
          <kbd className="key-cap">{k}</kbd>
        </Fragment>
      ))}
    </span>
  );
}
