import { useEffect } from 'preact/hooks';
import { fire } from '../bridge';
import type { Toast } from '../types';

/** How long a toast stays after it first shows. */
export const TOAST_LIFETIME_MS = 6000;

const KIND_CLASS: Record<Toast['kind'], string> = { error: 'toast err', success: 'toast ok', info: 'toast' };

export function ToastStack(props: { toasts: Toast[] }) {
  return (
    <div class="toast-stack" aria-live="polite">
      {props.toasts.map((toast) => (
        <ToastView key={toast.id} toast={toast} />
      ))}
    </div>
  );
}

export function ToastView({ toast }: { toast: Toast }) {
  const id = toast.id;
  // One timer per toast from its first showing; redraws do not restart it.
  useEffect(() => {
    const timer = setTimeout(() => fire('dismissToast', { id }), TOAST_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [id]);

  return (
    <div class={KIND_CLASS[toast.kind] ?? 'toast'} role="status" onClick={() => fire('openToast', { id })}>
      <div class="toast-body">
        <div class="t-title">{toast.title}</div>
        {toast.body ? <div class="t-body">{toast.body}</div> : null}
      </div>
      <button
        type="button"
        class="toast-x"
        aria-label="Dismiss"
        onClick={(e) => {
          e.stopPropagation();
          fire('dismissToast', { id });
        }}
      >
        ×
      </button>
    </div>
  );
}
