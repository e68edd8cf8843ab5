import Icon from './Icon';

export interface ListToolbarProps {
  count: number;
  checkedCount: number;
  reading: boolean;
  running: boolean;
  onPickImages: () => void;
  onPickFolder: () => void;
  onClear: () => void;
}

export default function ListToolbar({ count, checkedCount, reading, running, onPickImages, onPickFolder, onClear }: ListToolbarProps) {
  const addDisabled = running || reading;
  return (
    <div className="list-toolbar">
      <div className="list-count">
        <span className="eyebrow">待处理</span> <strong className="num">{count}</strong> 张
        {checkedCount !== count && <span className="list-note"> · 已勾选 {checkedCount}</span>}
        {reading && <span className="list-note"> · 正在读取…</span>}
      </div>
      <div className="list-actions">
        <button type="button" className="btn btn-small btn-ghost" disabled={addDisabled} onClick={onPickImages}>
          <Icon name="plus" />
          图片
        </button>
        <button type="button" className="btn btn-small btn-ghost" disabled={addDisabled} onClick={onPickFolder}>
          <Icon name="folder" />
          文件夹
        </button>
        <button type="button" className="btn btn-small btn-ghost btn-quiet" disabled={running} onClick={onClear}>
          <Icon name="bin" />
          清空
        </button>
      </div>
    </div>
  );
}
