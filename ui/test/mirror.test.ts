import { describe, expect, it, vi } from 'vitest';
import { applyOp, Mirror } from '../src/mirror';
import type { AppState, PatchOp } from '../src/types';
import { convo, readyState, textBubble } from './fixtures';

function chatState(): AppState {
  const messages = [textBubble('m1', 'in', 'hi', 1000), textBubble('m2', 'out', 'hello', 2000)];
  return readyState([convo('bob', 2000, messages), convo('carol', 500)]);
}

describe('patch operations', () => {
  it.each<[string, PatchOp, unknown]>([
    ['set replaces a member', { op: 'set', path: ['a'], value: 2 }, { a: 2, list: [1, 2, 3], nested: { x: 1 } }],
    ['set creates a member', { op: 'set', path: ['nested', 'y'], value: 'new' }, { a: 1, list: [1, 2, 3], nested: { x: 1, y: 'new' } }],
    ['set replaces an array element', { op: 'set', path: ['list', 1], value: 9 }, { a: 1, list: [1, 9, 3], nested: { x: 1 } }],
    ['set creates missing parents', { op: 'set', path: ['deep', 'er'], value: true }, { a: 1, list: [1, 2, 3], nested: { x: 1 }, deep: { er: true } }],
    ['remove deletes a member', { op: 'remove', path: ['nested', 'x'] }, { a: 1, list: [1, 2, 3], nested: {} }],
    ['remove deletes an array element', { op: 'remove', path: ['list', 0] }, { a: 1, list: [2, 3], nested: { x: 1 } }],
    ['splice appends', { op: 'splice', path: ['list'], start: 3, deleteCount: 0, items: [4, 5] }, { a: 1, list: [1, 2, 3, 4, 5], nested: { x: 1 } }],
    ['splice replaces in the middle', { op: 'splice', path: ['list'], start: 1, deleteCount: 1, items: ['b'] }, { a: 1, list: [1, 'b', 3], nested: { x: 1 } }],
    ['splice deletes', { op: 'splice', path: ['list'], start: 0, deleteCount: 2, items: [] }, { a: 1, list: [3], nested: { x: 1 } }],
  ])('%s', (_name, op, expected) => {
    const input = { a: 1, list: [1, 2, 3], nested: { x: 1 } };
    const frozen = JSON.stringify(input);
    expect(applyOp(input, op)).toEqual(expected);
    expect(JSON.stringify(input)).toBe(frozen); // the input is never changed
  });

  it('refuses a splice on something that is not an array', () => {
    expect(() => applyOp({ a: {} }, { op: 'splice', path: ['a'], start: 0, deleteCount: 0, items: [1] })).toThrow();
  });
});

describe('Mirror', () => {
  it('shares everything a patch did not touch', () => {
    const mirror = new Mirror();
    const state = chatState();
    mirror.receive({ type: 'state', version: 1, state });
    mirror.receive({ type: 'patch', version: 2, ops: [{ op: 'set', path: ['convos', 'bob', 'draft'], value: 'typing' }] });

    const next = mirror.state!;
    expect(next.convos.bob!.draft).toBe('typing');
    expect(next.convos.bob).not.toBe(state.convos.bob);
    // A draft keystroke must not make the thread look changed.
    expect(next.convos.bob!.messages).toBe(state.convos.bob!.messages);
    expect(next.convos.carol).toBe(state.convos.carol);
    expect(next.settings).toBe(state.settings);
  });

  it('appends a Bubble with a splice and keeps the earlier Bubbles', () => {
    const mirror = new Mirror();
    const state = chatState();
    mirror.receive({ type: 'state', version: 7, state });
    const added = textBubble('m3', 'in', 'new', 3000);
    mirror.receive({
      type: 'patch',
      version: 8,
      ops: [
        { op: 'splice', path: ['convos', 'bob', 'messages'], start: 2, deleteCount: 0, items: [added] },
        { op: 'set', path: ['convos', 'bob', 'lastActivity'], value: 3000 },
        { op: 'remove', path: ['convos', 'bob', 'fingerprint'] },
      ],
    });
    const messages = mirror.state!.convos.bob!.messages;
    expect(messages.map((b) => b.id)).toEqual(['m1', 'm2', 'm3']);
    expect(messages[0]).toBe(state.convos.bob!.messages[0]);
    expect(mirror.state!.convos.bob!.lastActivity).toBe(3000);
    expect(state.convos.bob!.messages).toHaveLength(2);
  });

  it('notifies subscribers on every change, until they unsubscribe', () => {
    const mirror = new Mirror();
    const seen: string[] = [];
    const stop = mirror.subscribe((s) => seen.push(s.phase));
    mirror.receive({ type: 'state', version: 1, state: { ...chatState(), phase: 'boot' } });
    mirror.receive({ type: 'patch', version: 2, ops: [{ op: 'set', path: ['phase'], value: 'ready' }] });
    stop();
    mirror.receive({ type: 'patch', version: 3, ops: [{ op: 'set', path: ['phase'], value: 'onboarding' }] });
    expect(seen).toEqual(['boot', 'ready']);
    expect(mirror.state!.phase).toBe('onboarding');
  });

  describe('asks for the whole state again instead of applying a patch it cannot place', () => {
    it.each([
      ['a patch before any state', [] as number[], 1],
      ['a skipped version', [1], 3],
      ['a repeated version', [1, 2], 2],
    ])('%s', (_name, earlier, version) => {
      const resync = vi.fn();
      const mirror = new Mirror(resync);
      for (const v of earlier) {
        if (v === 1) mirror.receive({ type: 'state', version: 1, state: chatState() });
        else mirror.receive({ type: 'patch', version: v, ops: [{ op: 'set', path: ['phase'], value: 'ready' }] });
      }
      const before = mirror.state;
      mirror.receive({ type: 'patch', version, ops: [{ op: 'set', path: ['phase'], value: 'onboarding' }] });
      expect(resync).toHaveBeenCalledTimes(1);
      expect(mirror.state).toBe(before);
    });

    it('and takes patches again once the state has come', () => {
      const resync = vi.fn();
      const mirror = new Mirror(resync);
      mirror.receive({ type: 'state', version: 1, state: chatState() });
      mirror.receive({ type: 'patch', version: 5, ops: [{ op: 'set', path: ['phase'], value: 'onboarding' }] });
      mirror.receive({ type: 'patch', version: 6, ops: [{ op: 'set', path: ['phase'], value: 'onboarding' }] });
      expect(resync).toHaveBeenCalledTimes(1); // waiting: no second request
      mirror.receive({ type: 'state', version: 6, state: chatState() });
      mirror.receive({ type: 'patch', version: 7, ops: [{ op: 'set', path: ['activePeer'], value: 'bob' }] });
      expect(mirror.state!.activePeer).toBe('bob');
    });

    it('when a patch does not fit the state', () => {
      const resync = vi.fn();
      const mirror = new Mirror(resync);
      mirror.receive({ type: 'state', version: 1, state: chatState() });
      const before = mirror.state;
      mirror.receive({
        type: 'patch',
        version: 2,
        ops: [{ op: 'splice', path: ['convos', 'bob', 'draft'], start: 0, deleteCount: 0, items: ['x'] }],
      });
      expect(resync).toHaveBeenCalledTimes(1);
      expect(mirror.state).toBe(before);
    });
  });
});
