import type { ButtonHTMLAttributes } from 'react';

export type PillTone = 'plain' | 'accent' | 'danger' | 'ghost';

export interface PillButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tone?: PillTone;
}

export function PillButton({ tone = 'plain', className, children, type = 'button', ...rest }: PillButtonProps) {
  return (
    <button type={type} className={['pill-button', `pill-button--${tone}`, className].filter(Boolean).join(' ')} {...rest}>
      {children}
    </button>
  );
}
