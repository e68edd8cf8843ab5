import { useEffect, useRef, useState } from 'react';
import { badgeLabel, formatSize, savingPercent } from '../format';
import { useDialogFocus } from '../dialogFocus';
import { useEscape } from '../hooks';
import type { FileEntry, ToastTone } from '../types';
import Icon from './Icon';

export interface CompareDialogProps {
  entry: FileEntry | null;
  onClose: () => void;
  onToast: (text: string, tone?: ToastTone) => void;
}

export default function CompareDialog({ entry, onClose, onToast }: CompareDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const [sourcePreview, setSourcePreview] = useState('');
  const [resultPreview, setResultPreview] = useState('');
  const [loading, setLoading] = useState(false);

  const outputPath = entry?.result?.outputPath ?? '';
  useEffect(() => {
    setSourcePreview('');
    setResultPreview('');
    if (!entry) {
      setLoading(false);
      return undefined;
    }
    // Answers for an entry that is no longer shown are dropped.
    let current = true;
    setLoading(true);
    window.kestrova.preview(entry.path, 1400).then(
      (url) => {
        if (!current) return;
        setLoading(false);
        setSourcePreview(typeof url === 'string' ? url : '');
      },
      () => {
        if (current) setLoading(false);
      },
    );
    if (outputPath) {
      window.kestrova.preview(outputPath, 1400).then(
        (url) => {
          if (current) setResultPreview(typeof url === 'string' ? url : '');
        },
        () => {},
      );
    }
    return () => {
      current = false;
    };
  }, [entry, outputPath]);

  useEscape(entry != null, onClose);

  useDialogFocus(entry != null, dialogRef);
  if (!entry) return null;

  const result = entry.result;
  const hasOutput = !!result && result.outputSize > 0;
  const saving = hasOutput ? savingPercent(result.inputSize, result.outputSize) : 0;
  const copy = () => {
    window.kestrova.copyImageToClipboard(outputPath).then(
      (ok) => onToast(ok === true ? '已复制压缩后的图片' : '复制失败', ok === true ? 'ok' : 'error'),
      () => onToast('复制失败', 'error'),
    );
  };
  const reveal = (path: string) => {
    window.kestrova.showItemInFolder(path).catch(() => {});
  };

  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog" ref={dialogRef} role="dialog" tabIndex={-1} aria-modal="true" aria-label="对比预览" onClick={(event) => event.stopPropagation()}>
        <div className="dialog-head">
          <div className="dialog-titles">
            <h2 className="dialog-title">{entry.name}</h2>
            <div className="dialog-sub">
              <bdi>{entry.dir}</bdi>
            </div>
          </div>
          <button type="button" className="icon-btn" title="关闭" aria-label="关闭" onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
        <div className="compare">
          <div className="compare-pane">
            <div className="compare-caption">
              <strong>原图</strong>
              <span className="num">
                {formatSize(entry.size)} · {entry.width}×{entry.height} · {badgeLabel(entry.format)}
              </span>
            </div>
            <div className="compare-canvas">
              {sourcePreview ? <img src={sourcePreview} alt="原图" /> : <span className="placeholder">{loading ? '载入中…' : '无法预览'}</span>}
            </div>
          </div>
          <div className="compare-pane">
            <div className="compare-caption">
              <strong>压缩后</strong>
              <span className="num">
                {hasOutput ? `${formatSize(result.outputSize)} · ${result.width}×${result.height} · ${badgeLabel(result.format)}` : '—'}
              </span>
            </div>
            <div className="compare-canvas">
              {resultPreview ? (
                <img src={resultPreview} alt="压缩后" />
              ) : (
                <span className="placeholder">{result ? '结果不可预览' : '压缩完成后可查看对比'}</span>
              )}
            </div>
          </div>
        </div>
        <div className="dialog-foot">
          <div className="dialog-stats">
            {hasOutput ? (
              <>
                <span className={`saving-badge${saving < 0 ? ' is-bad' : ''}`}>{saving > 0 ? `节省 ${saving}%` : '体积未减小'}</span>
                <span className="num">
                  {formatSize(result.inputSize)} → {formatSize(result.outputSize)}
                </span>
                {result.quality ? <span className="num">质量 {result.quality}</span> : null}
                {result.message ? <span className="dialog-message">{result.message}</span> : null}
              </>
            ) : (
              <span>选择图片后可在这里查看前后对比</span>
            )}
          </div>
          <div className="dialog-actions">
            <button type="button" className="btn btn-ghost" onClick={() => reveal(entry.path)}>
              <Icon name="folder" />
              原图位置
            </button>
            {outputPath && (
              <>
                <button type="button" className="btn btn-ghost" onClick={copy}>
                  <Icon name="copy" />
                  复制结果
                </button>
                <button type="button" className="btn btn-primary" onClick={() => reveal(outputPath)}>
                  <Icon name="folder" />
                  输出位置
                </button>
              </>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
