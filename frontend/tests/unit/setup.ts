import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { createBridge } from '../../src/bridge';

beforeEach(() => {
  window.kestrova = createBridge();
});

afterEach(() => {
  cleanup();
  delete window.__KESTROVA_HOST__;
  document.documentElement.removeAttribute('style');
  document.documentElement.setAttribute('data-theme', 'light');
  document.documentElement.setAttribute('data-palette', 'pink');
});
