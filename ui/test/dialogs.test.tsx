import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppState, Toast } from '../src/types';
import { convo, readyState } from './fixtures';
import { buttonByText, click, keyDown, mountApp, typeInto, type MountedApp } from './harness';

let app: MountedApp;
afterEach(() => app?.unmount());

const dialog = (name: string) => app.$(`.modal-backdrop > .modal[role="dialog"][aria-label="${name}"]`);

describe('new-chat dialog', () => {
  const openDialog = () => {
    app = mountApp(readyState([convo('bob', 1)]));
    click(app.$('.sb-new'));
    return dialog('New chat')!;
  };

  it('opens from the sidebar with the username field focused', () => {
    const modal = openDialog();
    expect(document.activeElement).toBe(modal.querySelector('#newchat-user'));
    expect((buttonByText(modal, 'Start chat') as HTMLButtonElement).disabled).toBe(true);
  });

  it('opens the chat with the trimmed, lower-cased name and closes', () => {
    const modal = openDialog();
    typeInto(modal.querySelector('#newchat-user'), '  Alice ');
    expect(buttonByText(modal, 'Start chat').disabled).toBe(false);
    click(buttonByText(modal, 'Start chat'));
    expect(app.bridge.paramsOf('openChat')).toEqual([{ peer: 'alice' }]);
    expect(dialog('New chat')).toBeNull();
  });

  it('does nothing for a name of blanks', () => {
    const modal = openDialog();
    typeInto(modal.querySelector('#newchat-user'), '   ');
    expect(buttonByText(modal, 'Start chat').disabled).toBe(true);
    act(() => {
      modal.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
    expect(app.bridge.paramsOf('openChat')).toEqual([]);
    expect(dialog('New chat')).not.toBeNull();
  });

  it.each([
    ['the backdrop', () => app.$('.modal-backdrop'), true],
    ['inside the dialog', () => app.$('.modal .modal-sub'), false],
    ['Cancel', () => buttonByText(dialog('New chat')!, 'Cancel'), true],
  ])('pressing %s closes it: %s', (_name, target, closes) => {
    openDialog();
    click(target());
    expect(dialog('New chat') === null).toBe(closes);
  });

  it('closes with Escape', () => {
    const modal = openDialog();
    keyDown(modal.querySelector('#newchat-user'), { key: 'Escape' });
    expect(dialog('New chat')).toBeNull();
  });

  it('starts empty each time it opens', () => {
    const modal = openDialog();
    typeInto(modal.querySelector('#newchat-user'), 'dave');
    click(buttonByText(modal, 'Cancel'));
    click(app.$('.sb-new'));
    expect((dialog('New chat')!.querySelector('#newchat-user') as HTMLInputElement).value).toBe('');
  });
});

describe('settings dialog', () => {
  const openSettings = (extra: Partial<AppState> = {}) => {
    app = mountApp(readyState([], extra));
    click(app.$('.sb-head button[aria-label="Settings"]'));
    return dialog('Settings')!;
  };

  beforeEach(() => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: vi.fn(() => Promise.resolve()) },
    });
  });

  it('shows the profile and fingerprint', () => {
    const modal = openSettings();
    expect(modal.querySelector('.settings-profile .h3')!.textContent).toBe('You');
    expect(modal.querySelector('.settings-profile .faint')!.textContent).toBe('@you · you@example.com');
    expect(modal.querySelector('.settings-fingerprint')!.textContent).toBe('DEAD BEEF CAFE BABE');
  });

  it('waits for a fingerprint before it can be copied', () => {
    const modal = openSettings({ selfFingerprint: null, me: null });
    expect(modal.querySelector('.settings-fingerprint')!.textContent).toBe('Loading…');
    expect(buttonByText(modal, 'Copy').disabled).toBe(true);
    expect(modal.querySelector('.settings-profile .faint')!.textContent).toBe('@— · ');
  });

  it('copies the fingerprint and says so', async () => {
    const modal = openSettings();
    await act(async () => {
      buttonByText(modal, 'Copy').click();
    });
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('DEAD BEEF CAFE BABE');
    expect(app.bridge.paramsOf('pushToast')).toEqual([
      { kind: 'success', title: 'Copied', body: 'Identity fingerprint copied to clipboard.' },
    ]);
  });

  it('says nothing when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: vi.fn(() => Promise.reject(new Error('denied'))) },
    });
    document.execCommand = vi.fn(() => false);
    const modal = openSettings();
    await act(async () => {
      buttonByText(modal, 'Copy').click();
    });
    expect(app.bridge.paramsOf('pushToast')).toEqual([]);
  });

  it('marks the current theme and switches through the core', () => {
    const modal = openSettings();
    const group = modal.querySelector('.segmented[role="group"][aria-label="Theme"]')!;
    expect(Array.from(group.querySelectorAll('button.active')).map((b) => b.textContent)).toEqual(['Dark']);
    click(buttonByText(group, 'Light'));
    expect(app.bridge.paramsOf('setTheme')).toEqual([{ theme: 'light' }]);
    app.patch({ op: 'set', path: ['settings', 'theme'], value: 'light' });
    expect(Array.from(group.querySelectorAll('button.active')).map((b) => b.textContent)).toEqual(['Light']);
  });

  it.each([
    ['Share online status', 'setPresenceEnabled', { presenceEnabled: true, notificationsEnabled: true }, false],
    ['Share online status', 'setPresenceEnabled', { presenceEnabled: false, notificationsEnabled: true }, true],
    ['Desktop notifications', 'setNotificationsEnabled', { presenceEnabled: true, notificationsEnabled: true }, false],
    ['Desktop notifications', 'setNotificationsEnabled', { presenceEnabled: true, notificationsEnabled: false }, true],
  ])('the %s toggle asks %s for the opposite value', (label, method, flags, enabled) => {
    const modal = openSettings({ settings: { theme: 'dark', ...flags } });
    const toggle = modal.querySelector(`button.toggle[aria-label="${label}"]`)!;
    expect(toggle.getAttribute('title')).toBe(label);
    expect(toggle.getAttribute('aria-pressed')).toBe(String(!enabled));
    expect(toggle.classList.contains('on')).toBe(!enabled);
    click(toggle);
    expect(app.bridge.paramsOf(method)).toEqual([{ enabled }]);
  });

  it.each([
    ['declined', false, 0],
    ['accepted', true, 1],
  ])('sign-out confirmation %s', (_name, answer, signOuts) => {
    const confirm = vi.fn(() => answer);
    window.confirm = confirm;
    const modal = openSettings();
    click(buttonByText(modal, 'Sign out'));
    expect(confirm).toHaveBeenCalledWith('Sign out? Local chats on this device will be erased.');
    expect(app.bridge.paramsOf('signOut')).toHaveLength(signOuts);
    expect(dialog('Settings')).not.toBeNull();
  });

  it('closes with Close', () => {
    const modal = openSettings();
    click(buttonByText(modal, 'Close'));
    expect(dialog('Settings')).toBeNull();
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const toast = (id: number, extra: Partial<Toast> = {}): Toast => ({ id, kind: 'info', title: `Toast ${id}`, ...extra });
  const advance = (ms: number) =>
    act(() => {
      vi.advanceTimersByTime(ms);
    });

  it.each([
    ['info', 'toast'],
    ['error', 'toast err'],
    ['success', 'toast ok'],
  ] as const)('a %s toast has the classes %j', (kind, classes) => {
    app = mountApp(readyState([], { toasts: [toast(1, { kind, body: 'Body' })] }));
    const view = app.$('.toast-stack[aria-live="polite"] > [role="status"]')!;
    expect(view.className).toBe(classes);
    expect(view.querySelector('.t-title')!.textContent).toBe('Toast 1');
    expect(view.querySelector('.t-body')!.textContent).toBe('Body');
  });

  it('shows only the title when there is no body', () => {
    app = mountApp(readyState([], { toasts: [toast(1, { body: '' })] }));
    expect(app.$('.toast .t-body')).toBeNull();
  });

  it('dismisses each toast 6000 ms after it first showed, whatever arrives meanwhile', () => {
    app = mountApp(readyState([], { toasts: [toast(1)] }));
    advance(4000);
    // A redraw of the first toast (a new object) and a newer toast must not restart its timer.
    app.patch(
      { op: 'set', path: ['toasts', 0, 'body'], value: 'changed' },
      { op: 'splice', path: ['toasts'], start: 1, deleteCount: 0, items: [toast(2)] },
    );
    advance(1999);
    expect(app.bridge.paramsOf('dismissToast')).toEqual([]);
    advance(1);
    expect(app.bridge.paramsOf('dismissToast')).toEqual([{ id: 1 }]);
    app.patch({ op: 'splice', path: ['toasts'], start: 0, deleteCount: 1, items: [] });
    advance(4000);
    expect(app.bridge.paramsOf('dismissToast')).toEqual([{ id: 1 }, { id: 2 }]);
  });

  it('forgets the timer of a toast that went away first', () => {
    app = mountApp(readyState([], { toasts: [toast(1)] }));
    app.patch({ op: 'set', path: ['toasts'], value: [] });
    advance(10000);
    expect(app.bridge.paramsOf('dismissToast')).toEqual([]);
  });

  it('opens through the core when pressed, and only dismisses with ×', () => {
    app = mountApp(readyState([], { toasts: [toast(1, { chatKey: 'bob' }), toast(2, { chatKey: 'carol' })] }));
    const [first, second] = app.$$('.toast');
    click(first!);
    expect(app.bridge.paramsOf('openToast')).toEqual([{ id: 1 }]);
    const dismiss = second!.querySelector('button.toast-x[aria-label="Dismiss"]')!;
    expect(dismiss.textContent).toBe('×');
    click(dismiss);
    expect(app.bridge.paramsOf('dismissToast')).toEqual([{ id: 2 }]);
    expect(app.bridge.paramsOf('openToast')).toEqual([{ id: 1 }]);
  });
});

