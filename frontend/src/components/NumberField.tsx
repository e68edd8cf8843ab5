export interface NumberFieldProps {
  value: unknown;
  min: number;
  max: number;
  unit?: string;
  disabled?: boolean;
  label?: string;
  onChange: (value: number) => void;
}

/** Sends what was typed, as a number: no clamping, an empty field sends 0. */
export default function NumberField({ value, min, max, unit, disabled = false, label, onChange }: NumberFieldProps) {
  const shown = typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
  return (
    <span className="num-field">
      <input
        type="number"
        value={shown}
        min={min}
        max={max}
        disabled={disabled}
        aria-label={label}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      {unit ? <span className="num-suffix">{unit}</span> : null}
    </span>
  );
}
