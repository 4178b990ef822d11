import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';

/**
 * A dialog over a backdrop. Pressing the backdrop (not the dialog) or the
 * Escape key closes it.
 */
export function Modal(props: { label: string; onClose: () => void; children: ComponentChildren }) {
  const { onClose } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.isComposing) onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div class="modal-backdrop" onClick={onClose}>
      <div class="modal" role="dialog" aria-modal="true" aria-label={props.label} onClick={(e) => e.stopPropagation()}>
        {props.children}
      </div>
    </div>
  );
}
