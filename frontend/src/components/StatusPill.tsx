import type { FileEntry } from '../types';
import Icon from './Icon';

export interface StatusPillProps {
  entry: FileEntry;
}

export default function StatusPill({ entry }: StatusPillProps) {
  const message = entry.result?.message ?? '';
  switch (entry.status) {
    case 'running':
      return (
        <span className="pill pill-running">
          <span className="spinner" aria-hidden="true" />
          处理中
        </span>
      );
    case 'done':
      return (
        <span className="pill pill-ok">
          <Icon name="check" size={12} />
          完成
        </span>
      );
    case 'original':
      return <span className="pill pill-neutral">保留原图</span>;
    case 'size-missed':
      return (
        <span className="pill pill-warn" title={message}>
          <Icon name="warning" size={12} />
          最小结果
        </span>
      );
    case 'error':
      return (
        <span className="pill pill-error" title={message || entry.error || ''}>
          <Icon name="warning" size={12} />
          {entry.result ? '失败' : '无法读取'}
        </span>
      );
    case 'skipped':
      return <span className="pill pill-neutral">已跳过</span>;
    case 'cancelled':
      return <span className="pill pill-neutral">已取消</span>;
    default:
      return <span className="pill pill-idle">等待</span>;
  }
}
