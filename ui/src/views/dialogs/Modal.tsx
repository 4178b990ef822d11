import type { ComponentChildren } from 'preact';

/** A dialog over a backdrop; pressing the backdrop (not the dialog) closes it. */
export function Modal(props: { label: string; onClose: () => void; children: ComponentChildren }) {
  return (
    <div class="modal-backdrop" onClick={props.onClose}>
      <div class="modal" role="dialog" aria-modal="true" aria-label={props.label} onClick={(e) => e.stopPropagation()}>
        {props.children}
      </div>
    </div>
  );
}
