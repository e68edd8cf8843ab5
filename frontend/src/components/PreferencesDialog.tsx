import { useEffect, useRef, useState } from 'react';
import { useDialogFocus } from '../dialogFocus';
import { useEscape } from '../hooks';
import type { ContextMenuStatus, Palette, Preferences, ThemeMode } from '../types';
import Icon from './Icon';
import ToggleRow from './ToggleRow';

export interface PreferencesDialogProps {
  open: boolean;
  theme: string;
  palette: string;
  preferences: Preferences;
  concurrency: unknown;
  onClose: () => void;
  onTheme: (mode: ThemeMode) => void;
  onPalette: (id: Palette) => void;
  onPreferences: (patch: Partial<Preferences>) => void;
  onConcurrency: (value: number) => void;
  onContextMenu: (wanted: boolean) => Promise<ContextMenuStatus | null>;
  /** `platform` of app_info ("linux", "darwin", …), once known. */
  platform?: string;
}

export const paletteChoices: ReadonlyArray<{ id: Palette; label: string; swatch: string }> = [
  { id: 'pink', label: '粉色', swatch: '#c62f6b' },
  { id: 'blue', label: '蓝色', swatch: '#2f6bc6' },
  { id: 'green', label: '绿色', swatch: '#2f8a5b' },
  { id: 'red', label: '红色', swatch: '#c63a3a' },
  { id: 'yellow', label: '黄色', swatch: '#c6902f' },
  { id: 'system', label: '系统配色', swatch: '#5b6578' },
];

const displayModeChoices: ReadonlyArray<{ id: ThemeMode; label: string }> = [
  { id: 'light', label: '浅色' },
  { id: 'dark', label: '深色' },
  { id: 'system', label: '跟随系统' },
];

const concurrencyChoices = [
  { value: 0, label: '自动' },
  { value: 2, label: '2 张' },
  { value: 4, label: '4 张' },
  { value: 8, label: '8 张' },
];

const unreadableStatus: ContextMenuStatus = {
  ok: false,
  supported: false,
  installed: false,
  label: '用云舟压缩图片',
  location: '暂时无法读取系统菜单状态，请稍后再打开设置。',
  message: '',
};

// The core's help text names the Finder; on Linux the entry is in the file managers' menus.
export const linuxMenuLocation =
  '在文件管理器（文件、Nemo、Dolphin）中右键图片或文件夹，选择「用云舟压缩图片」（「文件」把它放在「脚本」子菜单里）。程序已经打开时，图片会追加到列表底部。若菜单没有马上出现，重新打开文件管理器后再试。';

const preferenceRows: ReadonlyArray<{ key: 'checkUpdateOnLaunch' | 'includeSubfolders' | 'openOutputWhenDone'; label: string; hint: string }> = [
  { key: 'checkUpdateOnLaunch', label: '启动时检查更新', hint: '打开程序后自动查看有没有新版本' },
  { key: 'includeSubfolders', label: '添加文件夹时包含子文件夹', hint: '选择文件夹，或从右键菜单打开文件夹时，一并读取里面的图片' },
  { key: 'openOutputWhenDone', label: '处理完成后打开输出文件夹', hint: '全部处理完后，在文件管理器中打开结果所在的位置' },
];

export default function PreferencesDialog(props: PreferencesDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const { open, theme, palette, preferences, concurrency, onClose, onPreferences } = props;
  const [menuStatus, setMenuStatus] = useState<ContextMenuStatus | null>(null);
  const [switching, setSwitching] = useState(false);
  const switchingRef = useRef(false);
  const latestPreferences = useRef(preferences);
  latestPreferences.current = preferences;
  const onPreferencesRef = useRef(onPreferences);
  onPreferencesRef.current = onPreferences;

  // Each opening asks the core for the Finder service's state; a late answer is dropped.
  useEffect(() => {
    if (!open) return undefined;
    let current = true;
    window.kestrova.contextMenuStatus().then(
      (status) => {
        if (!current) return;
        setMenuStatus(status);
        if (status.installed !== latestPreferences.current.contextMenu) {
          onPreferencesRef.current({ contextMenu: status.installed });
        }
      },
      () => {
        if (current) setMenuStatus(unreadableStatus);
      },
    );
    return () => {
      current = false;
    };
  }, [open]);

  useEscape(open, onClose);

  useDialogFocus(open, dialogRef);
  if (!open) return null;

  const installed = menuStatus ? menuStatus.installed === true : preferences.contextMenu === true;
  const note = menuStatus?.supported && props.platform === 'linux' ? linuxMenuLocation : menuStatus?.location;
  let hint = installed ? '已添加到系统' : '未添加';
  if (switching) hint = '正在更新系统菜单…';

  const switchService = async (wanted: boolean) => {
    if (switchingRef.current) return;
    switchingRef.current = true;
    setSwitching(true);
    try {
      const status = await props.onContextMenu(wanted);
      if (status) setMenuStatus(status);
    } finally {
      switchingRef.current = false;
      setSwitching(false);
    }
  };

  return (
    <div className="dialog-backdrop prefs-backdrop" onClick={onClose}>
      <div className="prefs-dialog" ref={dialogRef} role="dialog" tabIndex={-1} aria-modal="true" aria-label="设置" onClick={(event) => event.stopPropagation()}>
        <button type="button" className="icon-btn about-close" title="关闭" aria-label="关闭" onClick={onClose}>
          <Icon name="close" />
        </button>
        <div className="prefs-scroll">
          <h2>设置</h2>
          <p className="prefs-lead">右键菜单、启动和外观。这些选项会记住，下次打开仍然有效。</p>

          <section className="prefs-block">
            <h3 className="eyebrow">系统</h3>
            <ToggleRow
              label="右键菜单「用云舟压缩图片」"
              hint={hint}
              checked={installed}
              disabled={switching || menuStatus?.supported === false}
              onChange={(wanted) => {
                void switchService(wanted);
              }}
            />
            <p className="prefs-note">{note || '读取系统菜单状态…'}</p>
            {menuStatus && menuStatus.ok === false && menuStatus.message ? <p className="prefs-error">{menuStatus.message}</p> : null}
          </section>

          <section className="prefs-block">
            <h3 className="eyebrow">常规</h3>
            {preferenceRows.map((row) => (
              <ToggleRow key={row.key} label={row.label} hint={row.hint} checked={preferences[row.key] === true} onChange={(value) => onPreferences({ [row.key]: value })} />
            ))}
            <div className="field">
              <span className="field-label">同时处理</span>
              <div className="segmented" role="group" aria-label="同时处理张数">
                {concurrencyChoices.map((choice) => (
                  <button key={choice.value} type="button" className={concurrency === choice.value ? 'is-active' : ''} onClick={() => props.onConcurrency(choice.value)}>
                    {choice.label}
                  </button>
                ))}
              </div>
              <p className="prefs-note">自动会按这台电脑的核心数决定，同时最多处理 8 张。</p>
            </div>
          </section>

          <section className="prefs-block">
            <h3 className="eyebrow">外观</h3>
            <span className="field-label">主题色</span>
            <div className="palette-grid" role="group" aria-label="主题色">
              {paletteChoices.map((choice) => (
                <button
                  key={choice.id}
                  type="button"
                  className={`palette-swatch${palette === choice.id ? ' is-active' : ''}`}
                  aria-pressed={palette === choice.id}
                  onClick={() => props.onPalette(choice.id)}
                >
                  <span className="swatch-dot" style={{ background: choice.swatch }} />
                  {choice.label}
                </button>
              ))}
            </div>
            <span className="field-label">显示模式</span>
            <div className="segmented" role="group" aria-label="显示模式">
              {displayModeChoices.map((choice) => (
                <button key={choice.id} type="button" className={theme === choice.id ? 'is-active' : ''} onClick={() => props.onTheme(choice.id)}>
                  {choice.label}
                </button>
              ))}
            </div>
            <p className="prefs-note">选择「跟随系统」后，会随操作系统自动切换浅色与夜间模式。</p>
          </section>
        </div>
        <div className="prefs-actions">
          <button type="button" className="btn btn-primary" onClick={onClose}>
            完成
          </button>
        </div>
      </div>
    </div>
  );
}
