import { useRef } from 'react';
import avatarUrl from '../assets/avatar.png';
import { useDialogFocus } from '../dialogFocus';
import { useEscape } from '../hooks';
import { MAKER_NAME, makerLinks } from '../links';
import AppLogo from './AppLogo';
import Icon from './Icon';

export interface AboutDialogProps {
  open: boolean;
  version: string;
  checking: boolean;
  onCheckUpdate: () => void;
  onClose: () => void;
}

export default function AboutDialog({ open, version, checking, onCheckUpdate, onClose }: AboutDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  useEscape(open, onClose);
  useDialogFocus(open, dialogRef);
  if (!open) return null;
  const openLink = (url: string) => {
    window.kestrova.openExternal(url).catch(() => {});
  };
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="about-dialog" ref={dialogRef} role="dialog" tabIndex={-1} aria-modal="true" aria-label="关于 Kestrova" onClick={(event) => event.stopPropagation()}>
        <button type="button" className="icon-btn about-close" title="关闭" aria-label="关闭" onClick={onClose}>
          <Icon name="close" />
        </button>
        <div className="about-hero">
          <div className="about-logo">
            <AppLogo size={56} />
          </div>
          <h2>Kestrova 云舟</h2>
          <p className="about-tagline">批量压缩 · 格式转换 · 尺寸调整</p>
          <p className="about-version num">版本 {version || '1.0.0'}</p>
        </div>
        <div className="about-body">
          <div className="about-author">
            <img className="about-avatar" src={avatarUrl} width={44} height={44} alt="" draggable={false} />
            <div className="about-author-text">
              <strong>{MAKER_NAME}</strong>
              <div className="about-links">
                {makerLinks.map((link) => (
                  <button key={link.url} type="button" className="about-link" data-url={link.url} onClick={() => openLink(link.url)}>
                    <Icon name="link" size={13} />
                    {link.label}
                  </button>
                ))}
              </div>
            </div>
          </div>
          <button type="button" className="btn btn-ghost about-check" disabled={checking} onClick={onCheckUpdate}>
            {checking ? '正在检查…' : '检查更新'}
          </button>
          <p className="about-privacy">图片只在本机处理 · 不上传</p>
        </div>
      </div>
    </div>
  );
}
