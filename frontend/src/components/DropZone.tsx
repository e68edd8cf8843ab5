import type { KeyboardEvent, MouseEvent, Ref } from 'react';
import Icon from './Icon';

export interface DropZoneProps {
  reading: boolean;
  onPickImages: () => void;
  onPickFolder: () => void;
  ref?: Ref<HTMLDivElement>;
}

export default function DropZone({ reading, onPickImages, onPickFolder, ref }: DropZoneProps) {
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    // A button answers Space as well as Enter.
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onPickImages();
    }
  };
  // The inner buttons act only on themselves: neither their clicks nor their keys reach the zone.
  const own = (action: () => void) => (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    action();
  };
  const keepKeys = (event: KeyboardEvent<HTMLButtonElement>) => event.stopPropagation();
  return (
    <div ref={ref} className={`dropzone${reading ? ' is-reading' : ''}`} role="button" aria-busy={reading} tabIndex={0} onClick={onPickImages} onKeyDown={onKeyDown}>
      <div className="dropzone-icon">
        <Icon name="picture" size={34} />
      </div>
      <h2 className="dropzone-title">把图片拖到这里</h2>
      <p className="dropzone-formats">支持 JPG、PNG、WebP、AVIF、TIFF、GIF、BMP、HEIC、SVG</p>
      {/* A large folder takes seconds to read: the zone says that it is being read meanwhile. */}
      <p className="dropzone-reading" aria-live="polite">
        {reading && (
          <>
            <span className="spinner" aria-hidden="true" />
            正在读取…
          </>
        )}
      </p>
      <div className="dropzone-actions">
        <button type="button" className="btn btn-primary" disabled={reading} onClick={own(onPickImages)} onKeyDown={keepKeys}>
          <Icon name="plus" />
          选择图片
        </button>
        <button type="button" className="btn btn-ghost" disabled={reading} onClick={own(onPickFolder)} onKeyDown={keepKeys}>
          <Icon name="folder" />
          添加文件夹
        </button>
      </div>
      <p className="dropzone-foot">
        <span>压缩后可保留原目录结构</span>
        <i className="dot" aria-hidden="true" />
        <span>输出到独立文件夹，不覆盖原图</span>
        <i className="dot" aria-hidden="true" />
        <span>参考同类软件补齐：目标体积、批量命名、EXIF 清理</span>
      </p>
    </div>
  );
}
