import { useRef } from 'react';
import { useDialogFocus } from '../dialogFocus';
import { useEscape } from '../hooks';
import type { UpdateCheckResult } from '../types';
import Icon from './Icon';

export interface UpdateOfferDialogProps {
  offer: UpdateCheckResult | null;
  onLater: () => void;
  onDownload: () => void;
}

export default function UpdateOfferDialog({ offer, onLater, onDownload }: UpdateOfferDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const forced = offer?.editionForce === true;
  // A forced offer cannot be put off: no close icon, no Escape, no backdrop click.
  const later = () => {
    if (!forced) onLater();
  };
  useEscape(offer != null, later);
  useDialogFocus(offer != null, dialogRef);
  if (!offer) return null;

  let version = '';
  if (offer.editionName) version = offer.editionName;
  else if (typeof offer.editionNumber === 'number' && offer.editionNumber !== 0) version = String(offer.editionNumber);
  const notes = typeof offer.describe === 'string' ? offer.describe.trim() : '';

  return (
    <div className="dialog-backdrop" onClick={later}>
      <div className="update-dialog" ref={dialogRef} role="dialog" tabIndex={-1} aria-modal="true" aria-label="发现新版本" onClick={(event) => event.stopPropagation()}>
        {!forced && (
          <button type="button" className="icon-btn about-close" title="稍后" aria-label="稍后" onClick={later}>
            <Icon name="close" />
          </button>
        )}
        <h2>{`发现新版本 ${version}`}</h2>
        <p className="update-current">当前版本 {offer.versionName || '1.0.0'}</p>
        <div className="update-notes">{notes || '有可用的新版本，下载后安装即可。'}</div>
        <div className="update-actions">
          {!forced && (
            <button type="button" className="btn btn-ghost" onClick={later}>
              稍后
            </button>
          )}
          <button type="button" className="btn btn-primary" onClick={onDownload}>
            立即下载
          </button>
        </div>
        {forced && <p className="about-note">此版本需要更新后继续使用</p>}
      </div>
    </div>
  );
}
