// The maker's own pages that AboutDialog links to. The core opens external addresses only
// for these exact host names, so every link here must use one of them.
export const MAKER_HOSTS: readonly string[] = ['velmaro.cn', 'www.velmaro.cn', 'kestrova.velmaro.cn'];

export interface MakerLink {
  label: string;
  url: string;
}

export const MAKER_NAME = 'Velmaro 工作室';

export const makerLinks: readonly MakerLink[] = [
  { label: '官网', url: 'https://kestrova.velmaro.cn/' },
  { label: '作者主页', url: 'https://www.velmaro.cn/' },
  { label: '问题反馈', url: 'https://kestrova.velmaro.cn/feedback' },
];
