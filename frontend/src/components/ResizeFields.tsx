import type { ResizeOptions } from '../types';
import NumberField from './NumberField';

/** The number fields of the chosen resize mode. */
export interface ResizeFieldsProps {
  resize: ResizeOptions;
  locked: boolean;
  onResize: (patch: Partial<ResizeOptions>) => void;
}

export default function ResizeFields({ resize, locked, onResize }: ResizeFieldsProps) {
  switch (resize.mode) {
    case 'percent':
      return (
        <div className="field field-inline">
          <NumberField value={resize.percent} min={1} max={400} unit="%" disabled={locked} label="百分比" onChange={(percent) => onResize({ percent })} />
        </div>
      );
    case 'longest':
      return (
        <div className="field field-inline">
          <NumberField value={resize.longest} min={16} max={20000} unit="px 最长边" disabled={locked} label="最长边" onChange={(longest) => onResize({ longest })} />
        </div>
      );
    case 'width':
      return (
        <div className="field field-inline">
          <NumberField value={resize.width} min={16} max={20000} unit="px 宽" disabled={locked} label="宽度" onChange={(width) => onResize({ width })} />
          <span className="field-note">高度等比缩放</span>
        </div>
      );
    case 'height':
      return (
        <div className="field field-inline">
          <NumberField value={resize.height} min={16} max={20000} unit="px 高" disabled={locked} label="高度" onChange={(height) => onResize({ height })} />
          <span className="field-note">宽度等比缩放</span>
        </div>
      );
    case 'exact':
      return (
        <div className="field field-inline size-pair">
          <NumberField value={resize.width} min={16} max={20000} unit="宽" disabled={locked} label="宽度" onChange={(width) => onResize({ width })} />
          <span className="times">×</span>
          <NumberField value={resize.height} min={16} max={20000} unit="高" disabled={locked} label="高度" onChange={(height) => onResize({ height })} />
        </div>
      );
    default:
      return null;
  }
}
