import type { ReactNode } from 'react';
import { Icon, type IconName } from './Icon';

export interface ControlRowProps {
  icon?: IconName;
  title: ReactNode;
  subtitle?: ReactNode;
  trailing?: ReactNode;
  onClick?: () => void;
  active?: boolean;
  disabled?: boolean;
}

export function ControlRow({ icon, title, subtitle, trailing, onClick, active = false, disabled = false }: ControlRowProps) {
  const body = (
    <>
      {icon && (
        <span className="control-row__badge">
          <Icon name={icon} size={16} />
        </span>
      )}
      <span className="control-row__text">
        <span className="control-row__title" style={{ display: 'block' }}>
          {title}
        </span>
        {subtitle !== undefined && subtitle !== null && (
          <span className="control-row__subtitle" style={{ display: 'block' }}>
            {subtitle}
          </span>
        )}
      </span>
      {trailing}
    </>
  );
  const classes = `control-row${active ? ' control-row--active' : ''}`;
  if (onClick) {
    return (
      <button type="button" className={classes} onClick={onClick} disabled={disabled}>
        {body}
      </button>
    );
  }
  return <div className={classes}>{body}</div>;
}
