import { useRef } from 'react';
import { useDialogFocus } from '../dialogFocus';
import { useEscape } from '../hooks';
import type { UpdateNotice } from '../types';

export interface UpdateNoticeDialogProps {
  notice: UpdateNotice | null;
  onClose: () => void;
}

export default function UpdateNoticeDialog({ notice, onClose }: UpdateNoticeDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  useEscape(notice != null, onClose);
  useDialogFocus(notice != null, dialogRef);
  if (!notice) return null;
  const title = notice.error ? '检查更新失败' : notice.text;
  return (
    <div className="dialog-backdrop notice-backdrop" onClick={onClose}>
      <div className="update-notice" ref={dialogRef} role="dialog" tabIndex={-1} aria-modal="true" aria-label={title} onClick={(event) => event.stopPropagation()}>
        <h2>{title}</h2>
        <p>{notice.error ? notice.text : `当前版本 ${notice.version || '1.0.0'}`}</p>
        <div className="notice-actions">
          <button type="button" className="btn btn-primary" onClick={onClose}>
            知道了
          </button>
        </div>
      </div>
    </div>
  );
}
