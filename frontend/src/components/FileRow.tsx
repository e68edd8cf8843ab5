import { memo, type KeyboardEvent, type MouseEvent, type SyntheticEvent } from 'react';
import { badgeLabel, formatSize, savingPercent } from '../format';
import type { FileEntry } from '../types';
import Icon from './Icon';
import StatusPill from './StatusPill';
import Thumbnail from './Thumbnail';

export interface FileRowProps {
  entry: FileEntry;
  /** Where the row stands in a windowed list, in pixels from the top of all rows. */
  offset?: number;
  selected: boolean;
  locked: boolean;
  onSelect: (entry: FileEntry) => void;
  onToggle: (id: string) => void;
  onRemove: (id: string) => void;
}

const dims = (width: number, height: number) => `${width}×${height}`;

// Clicks and keys on the check box and the action buttons belong to those controls only.
const keepInside = (event: SyntheticEvent) => event.stopPropagation();

function FileRow({ entry, offset, selected, locked, onSelect, onToggle, onRemove }: FileRowProps) {
  const result = entry.result;
  const hasOutput = !!result && result.outputSize > 0;
  const classes = ['row'];
  if (selected) classes.push('row-selected');
  if (!entry.enabled) classes.push('row-disabled');
  if (entry.status === 'running') classes.push('row-running');

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      if (!locked) onSelect(entry);
    }
  };
  const onClick = () => {
    if (!locked) onSelect(entry);
  };

  const dirLine = entry.supported ? entry.dir : entry.error || '无法读取';
  const sourceDims = entry.width > 0 && entry.height > 0 ? dims(entry.width, entry.height) : '—';
  const resultDims = result && result.width > 0 ? dims(result.width, result.height) : '';
  const showResultDims = resultDims !== '' && resultDims !== dims(entry.width, entry.height);
  // The cell may be too narrow for both sizes; hovering shows the whole text.
  const dimsText = showResultDims ? `${sourceDims} → ${resultDims}` : sourceDims;

  const bothSizes = hasOutput && result.inputSize > 0;
  const saving = bothSizes ? savingPercent(result.inputSize, result.outputSize) : 0;
  let gaugeWidth = 100;
  if (bothSizes) gaugeWidth = Math.min(100, Math.max(3, saving));

  const format = entry.format ?? '';
  const act = (action: () => void) => (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    action();
  };

  return (
    <div
      className={classes.join(' ')}
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      onClick={onClick}
      onKeyDown={onKeyDown}
      data-id={entry.id}
      style={offset === undefined ? undefined : { top: offset }}
    >
      <div className="cell cell-check" onClick={keepInside} onKeyDown={keepInside}>
        <input
          type="checkbox"
          checked={entry.enabled}
          disabled={locked}
          aria-label={`包含 ${entry.name}`}
          onChange={() => onToggle(entry.id)}
        />
      </div>
      <div className="cell cell-thumb">
        <Thumbnail path={entry.path} name={entry.name} supported={entry.supported} />
      </div>
      <div className="cell cell-badge">
        <span className={`badge badge-${format ? format.toLowerCase() : 'other'}`}>{format ? badgeLabel(format) : '—'}</span>
      </div>
      <div className="cell cell-name">
        <div className="file-name" title={entry.path}>
          {entry.name}
        </div>
        {/* The folder line is cut with an ellipsis in narrow columns; hovering shows it whole. */}
        <div className="file-dir" title={dirLine}>
          {dirLine}
        </div>
      </div>
      <div className="cell cell-dims num" title={dimsText}>
        {sourceDims}
        {showResultDims && <em> → {resultDims}</em>}
      </div>
      <div className="cell cell-size num">{formatSize(entry.size)}</div>
      <div className="cell cell-size num">
        {hasOutput ? `${formatSize(result.outputSize)}${result.status === 'size-missed' ? ' *' : ''}` : '—'}
      </div>
      <div className="cell cell-save">
        {hasOutput ? (
          <>
            <span className="gauge" aria-hidden="true">
              <span className="gauge-fill" style={{ width: `${gaugeWidth}%` }} />
            </span>
            <span className="save-num num">{saving > 0 ? `−${saving}%` : '0%'}</span>
          </>
        ) : (
          <span className="save-placeholder">—</span>
        )}
      </div>
      <div className="cell cell-status">
        <StatusPill entry={entry} />
      </div>
      <div className="cell cell-actions" onClick={keepInside} onKeyDown={keepInside}>
        <button type="button" className="icon-btn" title="预览对比" aria-label="预览对比" disabled={locked} onClick={act(() => onSelect(entry))}>
          <Icon name="eye" />
        </button>
        <button type="button" className="icon-btn" title="移除" aria-label="移除" disabled={locked} onClick={act(() => onRemove(entry.id))}>
          <Icon name="close" />
        </button>
      </div>
    </div>
  );
}

export default memo(FileRow);
