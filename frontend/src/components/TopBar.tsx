import type { ThemeMode } from '../types';
import AppLogo from './AppLogo';
import Icon, { type IconName } from './Icon';

export interface TopBarProps {
  theme: string;
  onTheme: (next: ThemeMode) => void;
}

// What a click will choose, shown by the button's tooltip and icon.
function nextOf(theme: string): { next: ThemeMode; tip: string; icon: IconName } {
  if (theme === 'light') return { next: 'dark', tip: '切换深色模式', icon: 'moon' };
  if (theme === 'dark') return { next: 'system', tip: '跟随系统', icon: 'monitor' };
  return { next: 'light', tip: '切换浅色模式', icon: 'sun' };
}

export default function TopBar({ theme, onTheme }: TopBarProps) {
  const { next, tip, icon } = nextOf(theme);
  return (
    <header className="topbar">
      <div className="brand">
        <AppLogo size={30} />
        <div className="brand-text">
          <span className="brand-mark">KESTROVA</span>
          <span className="brand-name">云舟</span>
        </div>
        <span className="brand-tag">批量压缩 · 格式转换 · 尺寸调整</span>
      </div>
      <div className="topbar-right">
        <span className="privacy-pill">本地处理 · 图片不上传</span>
        <button type="button" className="icon-btn theme-btn" title={tip} aria-label={tip} onClick={() => onTheme(next)}>
          <Icon name={icon} size={17} />
        </button>
      </div>
    </header>
  );
}
