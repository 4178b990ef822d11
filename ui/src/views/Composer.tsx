import { useRef, useState } from 'preact/hooks';
import { fire } from '../bridge';
import { AttachIcon, SendIcon } from './icons';

interface ComposerProps {
  peer: string;
  draft: string;
}

/** Whether a key press should send: Enter alone, never while an input method composes. */
export function isSendKey(event: KeyboardEvent): boolean {
  // 229 is what engines report for keys that an input method is handling.
  return event.key === 'Enter' && !event.shiftKey && !event.isComposing && event.keyCode !== 229;
}

/**
 * The text field shows what the user typed at once; each edit is stored as the
 * conversation's draft in the core. The stored draft is read only when the
 * composer is created (the chat shell makes one per open chat), so late echoes
 * of earlier keystrokes never undo typing.
 */
export function Composer({ peer, draft }: ComposerProps) {
  const [text, setText] = useState(draft);
  const [pickerGeneration, setPickerGeneration] = useState(0);
  const fileInput = useRef<HTMLInputElement>(null);

  const edit = (value: string) => {
    setText(value);
    fire('setDraft', { peer, text: value });
  };

  const send = () => {
    const message = text.trim();
    if (message === '') return;
    edit('');
    fire('sendText', { peer, text: message });
  };

  // The shell answers the page's file input with its native chooser and hands
  // the chosen file to the core, so the page never holds file bytes.
  const chooseFile = (event: Event) => {
    event.preventDefault();
    fire('chooseFile', { peer });
    setPickerGeneration((n) => n + 1);
  };

  return (
    <footer class="composer">
      <input
        key={pickerGeneration}
        ref={fileInput}
        type="file"
        class="hidden-file"
        tabIndex={-1}
        aria-hidden="true"
        onClick={chooseFile}
      />
      <button
        type="button"
        class="btn icon"
        title="Attach a file (up to 2 GiB)"
        aria-label="Attach a file"
        onClick={() => fileInput.current?.click()}
      >
        <AttachIcon />
      </button>
      <textarea
        class="input composer-input"
        rows={1}
        placeholder="Write a message…"
        value={text}
        onInput={(e) => edit(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (isSendKey(e)) {
            e.preventDefault();
            send();
          }
        }}
      />
      <button type="button" class="btn primary sm send-btn" aria-label="Send" disabled={text.trim() === ''} onClick={send}>
        <SendIcon />
      </button>
    </footer>
  );
}
