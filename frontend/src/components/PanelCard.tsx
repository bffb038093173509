import type { HTMLAttributes, ReactNode } from 'react';

const cx = (...parts: Array<string | false | null | undefined>) => parts.filter(Boolean).join(' ');

/** A rounded card; further attributes (a role, a label, a style) go onto the card itself. */
export function PanelCard({
  children,
  className,
  padded = true,
  ...rest
}: HTMLAttributes<HTMLElement> & {
  children?: ReactNode;
  className?: string;
  padded?: boolean;
}) {
  return (
    <section {...rest} className={cx('panel-card', padded && 'panel-card--padded', className)}>
      {children}
    </section>
  );
}

export function CardHeader({ children, right }: { children?: ReactNode; right?: ReactNode }) {
  return (
    <div className="card-header">
      <span>{children}</span>
      {right}
    </div>
  );
}

export function SectionLabel({ children, right }: { children?: ReactNode; right?: ReactNode }) {
  return (
    <div className="section-label">
      <span>{children}</span>
      {right}
    </div>
  );
}

export function EmptyNote({ children }: { children?: ReactNode }) {
  return <div className="empty-note">{children}</div>;
}

export function InlineNote({ children, tone = 'plain' }: { children?: ReactNode; tone?: 'plain' | 'error' }) {
  return <p className={cx('inline-note', tone === 'error' && 'inline-note--error')}>{children}</p>;
}

export function Spinner() {
  return <span className="spinner" role="status" aria-label="Working" />;
}
