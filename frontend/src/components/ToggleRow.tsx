export interface ToggleRowProps {
  checked: boolean;
  disabled?: boolean;
  label: string;
  hint?: string;
  onChange: (checked: boolean) => void;
}

export default function ToggleRow({ checked, disabled = false, label, hint, onChange }: ToggleRowProps) {
  return (
    <label className={`toggle-row${disabled ? ' is-disabled' : ''}`}>
      <span className="toggle-text">
        {label}
        {hint ? <em>{hint}</em> : null}
      </span>
      <span className={`switch${checked ? ' is-on' : ''}`}>
        <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
        <span className="switch-knob" aria-hidden="true" />
      </span>
    </label>
  );
}
