import { motion } from 'framer-motion';

export interface ToggleSwitchProps {
  checked: boolean;
  onChange?: (checked: boolean) => void;
  label?: string;
  disabled?: boolean;
}

/** A switch that only reports the wish to flip; the owner holds the value. Disabled, it still shows it. */
export function ToggleSwitch({ checked, onChange, label, disabled = false }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className="toggle-switch"
      onClick={() => onChange?.(!checked)}
    >
      <motion.span
        className="toggle-switch__knob"
        initial={false}
        animate={{ x: checked ? 20 : 2 }}
        transition={{ type: 'spring', stiffness: 600, damping: 34 }}
      />
    </button>
  );
}
