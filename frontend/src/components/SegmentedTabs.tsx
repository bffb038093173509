import { motion } from 'framer-motion';
import { useId } from 'react';

export interface SegmentedItem<T extends string = string> {
  id: T;
  label: string;
}

export interface SegmentedTabsProps<T extends string = string> {
  items: ReadonlyArray<SegmentedItem<T>>;
  value: T;
  onChange?: (id: T) => void;
  layoutId?: string;
  size?: 'md' | 'sm';
}

/** A pill tab list whose highlight slides between tabs; each `layoutId` animates on its own. */
export function SegmentedTabs<T extends string = string>({
  items,
  value,
  onChange,
  layoutId,
  size = 'md',
}: SegmentedTabsProps<T>) {
  const ownId = useId();
  const highlight = layoutId ?? `segmented-${ownId}`;
  return (
    <div role="tablist" className={`segmented-tabs segmented-tabs--${size}`}>
      {items.map((item) => {
        const selected = item.id === value;
        return (
          <button
            key={item.id}
            type="button"
            role="tab"
            aria-selected={selected}
            className="segmented-tabs__tab"
            onClick={() => onChange?.(item.id)}
          >
            {selected && (
              <motion.span
                layoutId={highlight}
                className="segmented-tabs__highlight"
                transition={{ type: 'spring', stiffness: 500, damping: 38 }}
              />
            )}
            <span className="segmented-tabs__label">{item.label}</span>
          </button>
        );
      })}
    </div>
  );
}
