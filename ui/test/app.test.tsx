import { afterEach, describe, expect, it } from 'vitest';
import type { Phase } from '../src/types';
import { convo, readyState } from './fixtures';
import { mountApp, type MountedApp } from './harness';

let app: MountedApp;
afterEach(() => app?.unmount());

describe('the root view', () => {
  it('asks the core for the state and shows the splash until it comes', () => {
    app = mountApp();
    expect(app.bridge.methods()).toEqual(['hello']);
    expect(app.$('.app-root .splash .spinner[role="status"]')?.getAttribute('aria-label')).toBe('Loading');
  });

  it.each<[Phase, string]>([
    ['boot', '.splash'],
    ['onboarding', '.auth-shell'],
    ['ready', '.shell'],
  ])('shows the %s phase with %s and always the toast stack', (phase, selector) => {
    app = mountApp(readyState([], { phase }));
    expect(app.$(`.app-root > ${selector}`)).not.toBeNull();
    expect(app.$('.app-root > .toast-stack')).not.toBeNull();
  });

  it('moves between phases as patches arrive', () => {
    app = mountApp(readyState([], { phase: 'boot' }));
    app.patch({ op: 'set', path: ['phase'], value: 'ready' });
    expect(app.$('.shell')).not.toBeNull();
    app.patch({ op: 'set', path: ['phase'], value: 'onboarding' });
    expect(app.$('.shell')).toBeNull();
    expect(app.$('.auth-shell')).not.toBeNull();
  });

  it('puts the current theme on the root element whenever it changes', () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    app = mountApp(readyState([], { settings: { theme: 'light', presenceEnabled: true, notificationsEnabled: true } }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    app.patch({ op: 'set', path: ['settings', 'theme'], value: 'dark' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('asks for the whole state again after a gap in the patches', () => {
    app = mountApp(readyState([convo('bob', 1)]));
    app.bridge.push({ type: 'patch', version: 9, ops: [{ op: 'set', path: ['activePeer'], value: 'bob' }] });
    expect(app.bridge.methods()).toEqual(['hello', 'hello']);
    expect(app.$('.thread-head')).toBeNull();
  });
});
