import logoUrl from '../assets/logo.png';

export interface AppLogoProps {
  size?: number;
}

export default function AppLogo({ size = 26 }: AppLogoProps) {
  return (
    <img
      className="app-logo"
      src={logoUrl}
      width={size}
      height={size}
      alt=""
      aria-hidden="true"
      draggable={false}
    />
  );
}
