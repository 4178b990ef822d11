import type { ComponentChildren } from 'preact';
import { fire } from '../../bridge';
import { copyToClipboard } from '../../clipboard';
import type { Me, Settings } from '../../types';
import { Avatar } from '../Avatar';
import { Modal } from './Modal';
import { Toggle } from './Toggle';

interface SettingsDialogProps {
  me: Me | null;
  selfFingerprint: string | null;
  settings: Settings;
  onClose: () => void;
}

function SettingsRow(props: { title: string; line: string; children: ComponentChildren }) {
  return (
    <div class="settings-row">
      <div>
        <div class="h3">{props.title}</div>
        <div class="faint">{props.line}</div>
      </div>
      {props.children}
    </div>
  );
}

/** Asks before signing out; without a confirmation dialog the press itself counts. */
function confirmSignOut(): boolean {
  if (typeof window.confirm !== 'function') return true;
  return window.confirm('Sign out? Local chats on this device will be erased.');
}

export function SettingsDialog({ me, selfFingerprint, settings, onClose }: SettingsDialogProps) {
  const copyFingerprint = async () => {
    if (!selfFingerprint) return;
    if (await copyToClipboard(selfFingerprint)) {
      fire('pushToast', { kind: 'success', title: 'Copied', body: 'Identity fingerprint copied to clipboard.' });
    }
  };

  return (
    <Modal label="Settings" onClose={onClose}>
      <div class="h2 modal-title">Settings</div>
      <section class="settings-sec">
        <div class="settings-profile">
          <Avatar name={me?.username ?? '?'} size={48} />
          <div>
            <div class="h3">{me ? me.displayName : 'Account'}</div>
            <div class="faint">{`@${me ? me.username : '—'} · ${me ? me.email : ''}`}</div>
          </div>
        </div>
        <SettingsRow title="Identity fingerprint" line="Verify chats by comparing this code with your contacts.">
          <button type="button" class="btn subtle sm" disabled={!selfFingerprint} onClick={copyFingerprint}>
            Copy
          </button>
        </SettingsRow>
        <div class="mono settings-fingerprint">{selfFingerprint ?? 'Loading…'}</div>
      </section>
      <section class="settings-sec">
        <SettingsRow title="Theme" line="Dark or light appearance.">
          <div class="segmented" role="group" aria-label="Theme">
            <button
              type="button"
              class={settings.theme === 'dark' ? 'active' : undefined}
              onClick={() => fire('setTheme', { theme: 'dark' })}
            >
              Dark
            </button>
            <button
              type="button"
              class={settings.theme === 'light' ? 'active' : undefined}
              onClick={() => fire('setTheme', { theme: 'light' })}
            >
              Light
            </button>
          </div>
        </SettingsRow>
        <SettingsRow title="Share my online status" line="Publish that I'm online. You'll never see anyone else's status.">
          <Toggle
            on={settings.presenceEnabled}
            label="Share online status"
            onPress={() => fire('setPresenceEnabled', { enabled: !settings.presenceEnabled })}
          />
        </SettingsRow>
        <SettingsRow title="Desktop notifications" line="Popups show only who messaged you — never message content.">
          <Toggle
            on={settings.notificationsEnabled}
            label="Desktop notifications"
            onPress={() => fire('setNotificationsEnabled', { enabled: !settings.notificationsEnabled })}
          />
        </SettingsRow>
      </section>
      <section class="settings-sec">
        <SettingsRow title="Sign out" line="Erases local chats and session from this device.">
          <button
            type="button"
            class="btn danger sm"
            onClick={() => {
              if (confirmSignOut()) fire('signOut', {});
            }}
          >
            Sign out
          </button>
        </SettingsRow>
      </section>
      <div class="modal-actions">
        <button type="button" class="btn ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
