import { useEffect, useRef, useState } from 'preact/hooks';
import { fire } from '../../bridge';
import { Modal } from './Modal';

export function NewChatDialog(props: { onClose: () => void }) {
  const [username, setUsername] = useState('');
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => input.current?.focus(), []);

  const submit = (event: Event) => {
    event.preventDefault();
    const peer = username.trim().toLowerCase();
    if (peer === '') return;
    fire('openChat', { peer });
    props.onClose();
  };

  return (
    <Modal label="New chat" onClose={props.onClose}>
      <div class="h2 modal-title">New chat</div>
      <p class="dim modal-sub">Enter the username of the person you want to contact.</p>
      <form onSubmit={submit}>
        <div class="field">
          <label for="newchat-user">Username</label>
          <input
            ref={input}
            id="newchat-user"
            class="input"
            type="text"
            autocomplete="off"
            spellcheck={false}
            placeholder="e.g. alice"
            value={username}
            onInput={(e) => setUsername(e.currentTarget.value)}
          />
        </div>
        <div class="modal-actions">
          <button type="submit" class="btn primary" disabled={username.trim() === ''}>
            Start chat
          </button>
          <button type="button" class="btn ghost" onClick={props.onClose}>
            Cancel
          </button>
        </div>
      </form>
    </Modal>
  );
}
