import type { CSSProperties } from 'react';
import type { CompressOptions, OutputOptions, ResizeOptions } from '../types';
import Icon from './Icon';
import NumberField from './NumberField';
import ResizeFields from './ResizeFields';
import SettingGroup from './SettingGroup';
import ToggleRow from './ToggleRow';

export interface SettingsPanelProps {
  options: CompressOptions;
  locked: boolean;
  checkingUpdate: boolean;
  version: string;
  onChange: (patch: Partial<CompressOptions>) => void;
  onResize: (patch: Partial<ResizeOptions>) => void;
  onOutput: (patch: Partial<OutputOptions>) => void;
  onPickOutput: () => void;
  onReset: () => void;
  onOpenSettings: () => void;
  onAbout: () => void;
  onCheckUpdate: () => void;
}

const qualityPresets = [
  { label: '极小', value: 45 },
  { label: '轻量', value: 68 },
  { label: '均衡', value: 78 },
  { label: '高清', value: 90 },
  { label: '近无损', value: 100 },
];

const outputFormats = [
  { value: 'auto', label: '保持原格式' },
  { value: 'jpeg', label: 'JPG · 通用照片' },
  { value: 'png', label: 'PNG · 透明与图形' },
  { value: 'webp', label: 'WebP · 体积更小' },
  { value: 'avif', label: 'AVIF · 极致压缩' },
  { value: 'tiff', label: 'TIFF · 印刷存档' },
];

const resizeModes = [
  { value: 'percent', label: '按百分比' },
  { value: 'longest', label: '按最长边' },
  { value: 'width', label: '指定宽度' },
  { value: 'height', label: '指定高度' },
  { value: 'exact', label: '自定义宽 × 高' },
];

const templateTokens = ['{name}', '{suffix}', '{index}', '{date}', '{width}', '{height}'];

const conflictChoices = [
  { value: 'rename', label: '自动加序号' },
  { value: 'overwrite', label: '覆盖同名文件' },
  { value: 'skip', label: '跳过不处理' },
];

const formatNotes: Record<string, string> = {
  jpeg: 'JPG 不支持透明背景，透明区域会填充为白色。',
  avif: 'AVIF 体积最小，部分老版本软件无法预览。',
};

function clampFill(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return Math.min(100, Math.max(0, n));
}

const asText = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));

export default function SettingsPanel(props: SettingsPanelProps) {
  const { options, locked, checkingUpdate, version, onChange, onResize, onOutput } = props;
  const resize = options.resize ?? ({} as ResizeOptions);
  const output = options.output ?? ({} as OutputOptions);
  const target = options.qualityMode === 'target';
  const fill = { '--fill': `${clampFill(options.quality)}%` } as CSSProperties;
  const template = asText(output.template);

  return (
    <aside className="settings" aria-label="压缩设置">
      <div className="settings-scroll">
        <div className="settings-title">
          <span>压缩设置</span>
          <button type="button" className="link-btn" disabled={locked} onClick={props.onReset}>
            恢复默认
          </button>
        </div>

        <SettingGroup title="压缩等级">
          <div className="segmented" role="group" aria-label="压缩模式">
            <button type="button" className={options.qualityMode === 'quality' ? 'is-active' : ''} disabled={locked} onClick={() => onChange({ qualityMode: 'quality' })}>
              指定质量
            </button>
            <button type="button" className={options.qualityMode === 'target' ? 'is-active' : ''} disabled={locked} onClick={() => onChange({ qualityMode: 'target' })}>
              目标体积
            </button>
          </div>
          {target ? (
            <div className="field field-inline">
              <span className="field-label">每张不超过</span>
              <NumberField value={options.targetKB} min={5} max={200000} unit="KB" disabled={locked} label="每张不超过" onChange={(targetKB) => onChange({ targetKB })} />
              <span className="field-note">自动搜索质量，尺寸不变</span>
            </div>
          ) : (
            <>
              <div className="quality-line">
                <span className="field-label">质量</span>
                <strong className="num quality-value">{asText(options.quality)}</strong>
              </div>
              <input
                type="range"
                className="slider"
                min={1}
                max={100}
                value={typeof options.quality === 'number' ? options.quality : 0}
                aria-label="质量"
                disabled={locked}
                style={fill}
                onChange={(event) => onChange({ quality: Number(event.target.value) })}
              />
              <div className="chips">
                {qualityPresets.map((preset) => (
                  <button
                    key={preset.value}
                    type="button"
                    className={`chip${options.quality === preset.value ? ' is-active' : ''}`}
                    disabled={locked}
                    onClick={() => onChange({ quality: preset.value, qualityMode: 'quality' })}
                  >
                    {preset.label}
                    <b>{preset.value}</b>
                  </button>
                ))}
              </div>
            </>
          )}
          {options.outputFormat !== 'jpeg' && !target && (
            <ToggleRow label="无损编码" hint="适合 PNG / WebP / AVIF / TIFF，体积略大" checked={options.lossless === true} disabled={locked} onChange={(lossless) => onChange({ lossless })} />
          )}
        </SettingGroup>

        <SettingGroup title="输出格式">
          <select aria-label="输出格式" value={asText(options.outputFormat)} disabled={locked} onChange={(event) => onChange({ outputFormat: event.target.value })}>
            {outputFormats.map((format) => (
              <option key={format.value} value={format.value}>
                {format.label}
              </option>
            ))}
          </select>
          {formatNotes[asText(options.outputFormat)] && <p className="helper">{formatNotes[asText(options.outputFormat)]}</p>}
        </SettingGroup>

        <SettingGroup title="尺寸调整" hint={resize.enabled ? undefined : '未启用'}>
          <ToggleRow label="调整图片尺寸" checked={resize.enabled === true} disabled={locked} onChange={(enabled) => onResize({ enabled })} />
          {resize.enabled ? (
            <>
              <select className="select-compact" aria-label="尺寸模式" value={asText(resize.mode)} disabled={locked} onChange={(event) => onResize({ mode: event.target.value })}>
                {resizeModes.map((mode) => (
                  <option key={mode.value} value={mode.value}>
                    {mode.label}
                  </option>
                ))}
              </select>
              <ResizeFields resize={resize} locked={locked} onResize={onResize} />
              {resize.mode === 'exact' && (
                <ToggleRow
                  label="锁定宽高比例"
                  hint={resize.lockAspect ? '等比缩放并完整放入框内' : '按指定宽高拉伸'}
                  checked={resize.lockAspect === true}
                  disabled={locked}
                  onChange={(lockAspect) => onResize({ lockAspect })}
                />
              )}
              <ToggleRow label="不放大图片" hint="原图小于目标尺寸时保持原样" checked={resize.noUpscale === true} disabled={locked} onChange={(noUpscale) => onResize({ noUpscale })} />
            </>
          ) : null}
        </SettingGroup>

        <SettingGroup title="保存位置">
          <div className="segmented" role="group" aria-label="保存位置">
            <button type="button" className={output.mode === 'same' ? 'is-active' : ''} disabled={locked} onClick={() => onOutput({ mode: 'same' })}>
              原文件夹
            </button>
            <button type="button" className={output.mode === 'custom' ? 'is-active' : ''} disabled={locked} onClick={() => onOutput({ mode: 'custom' })}>
              指定文件夹
            </button>
          </div>
          {output.mode === 'custom' && (
            <button type="button" className="dir-btn" title={asText(output.dir)} disabled={locked} onClick={props.onPickOutput}>
              <Icon name="folder" />
              <span className="dir-text">{asText(output.dir) || '选择输出文件夹'}</span>
            </button>
          )}
          <label className="field">
            <span className="field-label">文件名模板</span>
            <input type="text" spellCheck={false} value={template} disabled={locked} onChange={(event) => onOutput({ template: event.target.value })} />
          </label>
          <div className="tokens">
            {templateTokens.map((token) => (
              <button key={token} type="button" className="token" disabled={locked} onClick={() => onOutput({ template: template + token })}>
                {token}
              </button>
            ))}
          </div>
          <label className="field">
            <span className="field-label">文件名后缀</span>
            <input type="text" spellCheck={false} maxLength={40} placeholder="例如 _min" value={asText(output.suffix)} disabled={locked} onChange={(event) => onOutput({ suffix: event.target.value })} />
          </label>
          <div className="field">
            <span className="field-label">重名处理</span>
            <select className="select-compact" aria-label="重名处理" value={asText(output.conflict)} disabled={locked} onChange={(event) => onOutput({ conflict: event.target.value })}>
              {conflictChoices.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {choice.label}
                </option>
              ))}
            </select>
          </div>
          {output.mode === 'custom' && (
            <ToggleRow label="保留子文件夹结构" hint="导入文件夹时按原层级输出" checked={output.keepStructure === true} disabled={locked} onChange={(keepStructure) => onOutput({ keepStructure })} />
          )}
        </SettingGroup>

        <SettingGroup title="其他">
          <ToggleRow label="仅保留更小的结果" hint="重新编码变大时沿用原图" checked={options.onlyIfSmaller === true} disabled={locked} onChange={(onlyIfSmaller) => onChange({ onlyIfSmaller })} />
          <ToggleRow label="保留 EXIF 信息" hint="默认移除拍摄位置等元数据" checked={options.keepMetadata === true} disabled={locked} onChange={(keepMetadata) => onChange({ keepMetadata })} />
        </SettingGroup>

        <div className="settings-foot">
          <button type="button" className="link-btn" onClick={props.onOpenSettings}>
            设置
          </button>
          <button type="button" className="link-btn" onClick={props.onAbout}>
            关于 Kestrova
          </button>
          <button type="button" className="link-btn" disabled={checkingUpdate} onClick={props.onCheckUpdate}>
            {checkingUpdate ? '检查中…' : '检查更新'}
          </button>
          <span className="version num">v{version}</span>
        </div>
      </div>
    </aside>
  );
}
