import type { ReactNode } from 'react';

export interface SettingGroupProps {
  title: string;
  hint?: string;
  children?: ReactNode;
}

export default function SettingGroup({ title, hint, children }: SettingGroupProps) {
  return (
    <section className="setting-group">
      <div className="group-head">
        <h3>{title}</h3>
        {hint ? <span className="group-hint">{hint}</span> : null}
      </div>
      {children}
    </section>
  );
}
