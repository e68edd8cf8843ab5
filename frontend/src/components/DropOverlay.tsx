import Icon from './Icon';

export interface DropOverlayProps {
  visible: boolean;
}

export default function DropOverlay({ visible }: DropOverlayProps) {
  if (!visible) return null;
  return (
    <div className="drop-overlay" aria-hidden="true">
      <div className="drop-overlay-card">
        <Icon name="picture" size={36} />
        <strong>松开鼠标，加入处理列表</strong>
        <span>支持文件夹，自动读取其中的图片</span>
      </div>
    </div>
  );
}
