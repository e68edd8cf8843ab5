import { formatSize, savingPercent } from '../format';
import Icon from './Icon';

export interface SummaryBarProps {
  totalCount: number;
  doneCount: number;
  failedCount: number;
  processedCount: number;
  totalIn: number;
  totalOut: number;
  running: boolean;
  cancelling: boolean;
  cancelled: boolean;
  lastOutputDir: string;
  onStart: () => void;
  onCancel: () => void;
  onOpenOutput: () => void;
}

export default function SummaryBar(props: SummaryBarProps) {
  const { totalCount, doneCount, failedCount, processedCount, totalIn, totalOut, running, cancelling, cancelled, lastOutputDir } = props;
  const hasResults = doneCount > 0 && totalOut > 0;
  const saved = hasResults ? totalIn - totalOut : 0;
  const savedPercent = hasResults ? savingPercent(totalIn, totalOut) : 0;
  const share = totalCount > 0 ? Math.floor((processedCount / totalCount) * 100 + 0.5) : 0;

  let width = 0;
  if (running) width = processedCount > 0 ? Math.max(3, share) : 0;
  else width = hasResults ? Math.min(100, share) : 0;

  let status: string;
  if (running) status = cancelling ? '正在取消…' : `处理中 ${processedCount}/${totalCount}`;
  else if (cancelled) status = `已取消 · 完成 ${doneCount}/${totalCount}`;
  else status = hasResults ? '完成' : '就绪';
  if (failedCount > 0) status += ` · ${failedCount} 个失败`;

  return (
    <footer className="summary">
      <div className="summary-stats">
        <div className="stat stat-main">
          <span className="stat-label">{hasResults ? '累计节省' : '节省'}</span>
          <span className="stat-value num">
            {hasResults ? (
              <>
                {formatSize(saved)} <em>{savedPercent}%</em>
              </>
            ) : (
              '—'
            )}
          </span>
        </div>
        <div className="stat">
          <span className="stat-label">原始</span>
          <span className="stat-value num">{hasResults ? formatSize(totalIn) : '—'}</span>
        </div>
        <div className="stat">
          <span className="stat-label">输出</span>
          <span className="stat-value num">{hasResults ? formatSize(totalOut) : '—'}</span>
        </div>
        <div className="stat stat-count">
          <span className="stat-label">进度</span>
          <span className="stat-value num">
            {doneCount + failedCount} <em>/ {totalCount}</em>
          </span>
        </div>
      </div>
      <div className="summary-progress" aria-hidden={running ? undefined : true}>
        <div className="progress-track">
          <div className={`progress-fill${failedCount !== 0 ? ' has-error' : ''}`} style={{ width: `${width}%` }} />
        </div>
        <div className="progress-text num">{status}</div>
      </div>
      <div className="summary-actions">
        {lastOutputDir !== '' && (
          <button type="button" className="btn btn-ghost" onClick={props.onOpenOutput}>
            <Icon name="folder" />
            打开输出目录
          </button>
        )}
        {running ? (
          <button type="button" className="btn btn-danger" disabled={cancelling} onClick={props.onCancel}>
            <Icon name="stop" />
            {cancelling ? '取消中…' : '取消'}
          </button>
        ) : (
          <button type="button" className="btn btn-primary btn-start" disabled={totalCount === 0} onClick={props.onStart}>
            <Icon name="play" />
            {doneCount > 0 ? '重新压缩' : '开始压缩'}
          </button>
        )}
      </div>
    </footer>
  );
}
