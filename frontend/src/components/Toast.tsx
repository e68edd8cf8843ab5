import type { ToastMessage } from '../types';

export interface ToastProps {
  toast: ToastMessage | null;
}

export default function Toast({ toast }: ToastProps) {
  if (!toast) return null;
  return (
    <div key={toast.id} className={`toast${toast.tone === 'error' ? ' toast-error' : ''}`} role="status">
      {toast.text}
    </div>
  );
}
