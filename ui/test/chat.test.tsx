import { afterEach, describe, expect, it } from 'vitest';
import type { Bubble } from '../src/types';
import { convo, readyState, textBubble } from './fixtures';
import { buttonByText, click, keyDown, mountApp, typeInto, type MountedApp } from './harness';

let app: MountedApp;
afterEach(() => app?.unmount());

const rowNames = () => app.$$('.sb-row .sb-row-name').map((e) => e.textContent);

describe('chat list', () => {
  const chats = () =>
    readyState([
      convo('alice', 3000, [textBubble('a1', 'in', 'Is the new BUILD ready?', 3000)], { unread: 2 }),
      convo('bob', 2000, [textBubble('b1', 'out', 'See you', 2000)]),
      convo('carol', 1000, [], { unread: 1 }),
    ]);

  it('lists the chats in the order the core gives, with preview and badge', () => {
    app = mountApp(chats());
    expect(rowNames()).toEqual(['alice', 'bob', 'carol']);
    const alice = app.$$('.sb-row')[0]!;
    expect(alice.getAttribute('title')).toBe('Chat with alice');
    expect(alice.querySelector('.sb-row-prev')!.textContent).toBe('Is the new BUILD ready?');
    expect(alice.querySelector('.avatar.s40')!.textContent).toBe('AL');
  });

  it.each([
    ['', ['alice', 'bob', 'carol']],
    ['  BO  ', ['bob']],
    ['build', ['alice']], // matches the preview, case-insensitively
    ['see you', ['bob']],
    ['zed', []],
  ])('search %j shows %j', (query, expected) => {
    app = mountApp(chats());
    typeInto(app.$('.sb-input'), query);
    expect(rowNames()).toEqual(expected);
    expect(app.$('.sb-empty')?.textContent ?? null).toBe(expected.length === 0 ? 'No chats found.' : null);
    // The total counts every chat, shown or not.
    expect(app.$('.sb-unread-total')!.textContent).toBe('3');
  });

  it('opens a chat through the core when its row is pressed', () => {
    app = mountApp(chats());
    click(app.$$('.sb-row')[1]!);
    expect(app.bridge.paramsOf('openChat')).toEqual([{ peer: 'bob' }]);
  });

  it('marks the open chat and shows its thread', () => {
    app = mountApp({ ...chats(), activePeer: 'bob' });
    expect(app.$$('.sb-row.active').map((e) => e.querySelector('.sb-row-name')!.textContent)).toEqual(['bob']);
    expect(app.$('.thread-head .th-name')!.textContent).toBe('bob');
    expect(app.$('.empty-state.thread-empty')).toBeNull();
  });

  it('shows the empty pane when no chat is open', () => {
    app = mountApp(chats());
    expect(app.$('.thread-pane .thread-empty .h2')!.textContent).toBe('Select a chat');
  });

  it.each([
    [0, null],
    [1, '1'],
    [9, '9'],
    [10, '9+'],
    [250, '9+'],
  ])('a chat with %i unread shows the badge %j', (unread, badge) => {
    app = mountApp(readyState([convo('bob', 1, [], { unread })]));
    expect(app.$('.sb-row-unread')?.textContent ?? null).toBe(badge);
  });

  it.each([
    [0, ''],
    [99, '99'],
    [100, '99+'],
  ])('an unread total of %i shows %j', (total, text) => {
    const state = readyState([convo('bob', 1)]);
    app = mountApp({ ...state, derived: { ...state.derived, unreadTotal: total } });
    const badge = app.$('.sb-unread-total')!;
    expect(badge.textContent).toBe(text);
    expect(badge.getAttribute('title')).toBe(`${total} unread`);
  });

  it('shows a guest profile without a signed-in user', () => {
    app = mountApp(readyState([], { me: null }));
    expect(app.$('.sb-me .avatar')!.textContent).toBe('?');
    expect(app.$('.sb-me-text')!.textContent).toBe('Guest—');
  });
});

describe('composer', () => {
  const open = (draft = '') => mountApp(readyState([convo('bob', 1, [], { draft })], { activePeer: 'bob' }));
  const field = () => app.$('.composer-input') as HTMLTextAreaElement;
  const sendButton = () => app.$('.send-btn') as HTMLButtonElement;

  it.each([
    ['', true],
    ['   \n ', true],
    [' hi ', false],
  ])('with the draft %j the send button is disabled: %s', (draft, disabled) => {
    app = open(draft);
    expect(field().value).toBe(draft);
    expect(sendButton().disabled).toBe(disabled);
  });

  it('stores every edit as the draft', () => {
    app = open();
    typeInto(field(), 'h');
    typeInto(field(), 'hi');
    expect(app.bridge.paramsOf('setDraft')).toEqual([
      { peer: 'bob', text: 'h' },
      { peer: 'bob', text: 'hi' },
    ]);
    expect(sendButton().disabled).toBe(false);
  });

  it('keeps what the user typed when echoes of older drafts arrive', () => {
    app = open();
    typeInto(field(), 'hel');
    app.patch({ op: 'set', path: ['convos', 'bob', 'draft'], value: 'h' });
    expect(field().value).toBe('hel');
  });

  it('clears the draft first, then sends the trimmed text', () => {
    app = open();
    typeInto(field(), '  hi there \n');
    const event = keyDown(field(), { key: 'Enter' });
    expect(event.defaultPrevented).toBe(true);
    expect(app.bridge.calls.slice(-2)).toEqual([
      { method: 'setDraft', params: { peer: 'bob', text: '' } },
      { method: 'sendText', params: { peer: 'bob', text: 'hi there' } },
    ]);
    expect(field().value).toBe('');
  });

  it.each([
    ['Shift+Enter', { key: 'Enter', shiftKey: true }],
    ['Enter during composition', { key: 'Enter', isComposing: true }],
    ['Enter on an input-method key', { key: 'Enter', keyCode: 229 }],
    ['another key', { key: 'a' }],
  ])('%s does not send', (_name, init) => {
    app = open('hello');
    const event = keyDown(field(), init);
    expect(event.defaultPrevented).toBe(false);
    expect(app.bridge.paramsOf('sendText')).toEqual([]);
  });

  it('does not send a draft of blanks, by key or button', () => {
    app = open('   ');
    keyDown(field(), { key: 'Enter' });
    click(sendButton());
    expect(app.bridge.paramsOf('sendText')).toEqual([]);
  });

  it('sends with the send button', () => {
    app = open('yo');
    click(sendButton());
    expect(app.bridge.paramsOf('sendText')).toEqual([{ peer: 'bob', text: 'yo' }]);
  });

  it('hands file picking to the core and renews the file input', () => {
    app = open();
    const input = app.$('input.hidden-file');
    expect(input?.getAttribute('type')).toBe('file');
    expect(input?.tabIndex).toBe(-1);
    click(app.$('button[aria-label="Attach a file"]'));
    expect(app.bridge.paramsOf('chooseFile')).toEqual([{ peer: 'bob' }]);
    expect(app.$('input.hidden-file')).not.toBe(input);
    click(app.$('button[aria-label="Attach a file"]'));
    expect(app.bridge.paramsOf('chooseFile')).toHaveLength(2);
  });

  it('shows the other chat draft after switching chats', () => {
    app = mountApp(
      readyState([convo('bob', 2, [], { draft: 'for bob' }), convo('carol', 1, [], { draft: 'for carol' })], {
        activePeer: 'bob',
      }),
    );
    expect(field().value).toBe('for bob');
    app.patch({ op: 'set', path: ['activePeer'], value: 'carol' });
    expect(field().value).toBe('for carol');
  });
});

describe('thread', () => {
  const day = (d: number, hour = 12) => new Date(2024, 2, d, hour).getTime();
  const openWith = (messages: Bubble[], fingerprint?: string) =>
    mountApp(
      readyState([convo('bob', 1, messages, fingerprint ? { fingerprint } : {})], { activePeer: 'bob' }),
    );

  it('puts a day divider before each change of day, also going back in time', () => {
    app = openWith([
      textBubble('1', 'in', 'a', day(3, 9)),
      textBubble('2', 'in', 'b', day(3, 18)),
      textBubble('3', 'in', 'c', day(5)),
      textBubble('4', 'in', 'd', day(4)),
    ]);
    const items = app.$$('.thread-scroll > *').map((e) => (e.classList.contains('day-divider') ? e.textContent : '·'));
    expect(items).toEqual(['3 Mar 2024', '·', '·', '5 Mar 2024', '·', '4 Mar 2024', '·']);
  });

  it('invites a first message in an empty chat', () => {
    app = openWith([]);
    expect(app.$('.thread-scroll .empty-state.soft .h3')!.textContent).toBe('Say hello');
  });

  it('shows a new message that arrives by patch', () => {
    app = openWith([textBubble('1', 'in', 'first', day(3))]);
    app.patch({
      op: 'splice',
      path: ['convos', 'bob', 'messages'],
      start: 1,
      deleteCount: 0,
      items: [textBubble('2', 'out', 'second', day(3))],
    });
    expect(app.$$('.bubble .bubble-body').map((e) => e.textContent)).toEqual(['first', 'second']);
    expect(app.$$('.bubble')[1]!.classList.contains('out')).toBe(true);
  });

  it.each([
    [undefined, 'verifying keys…', 'Identity key not exchanged yet'],
    ['1122 3344 5566 7788 9900 AABB', '1122 3344 5566 7788 9900 …', 'Identity fingerprint:\n1122 3344 5566 7788 9900 AABB'],
  ])('header with fingerprint %j', (fingerprint, text, tooltip) => {
    app = openWith([], fingerprint);
    const line = app.$('.thread-head .th-fingerprint')!;
    expect(line.textContent).toBe(text);
    expect(line.getAttribute('title')).toBe(tooltip);
  });

  it.each([
    [undefined, null, null],
    ['sending', '.mini-spin[role="status"][aria-label="Sending"]', ''],
    ['sent', '.tick[aria-label="Sent"]', '✓'],
    ['read', '.tick.read[aria-label="Read"]', '✓✓'],
    ['failed', 'button.tick-fail', '!'],
  ])('an outgoing message with status %j shows %s', (sendStatus, selector, text) => {
    app = openWith([textBubble('m', 'out', 'x', day(3), sendStatus ? { sendStatus: sendStatus as Bubble['sendStatus'] } : {})]);
    const meta = app.$('.bubble.out .bubble-meta')!;
    expect(meta.children).toHaveLength(selector ? 2 : 1);
    if (selector) expect(meta.querySelector(selector)?.textContent).toBe(text);
  });

  it('retries a failed message from its mark, whose tooltip gives the reason', () => {
    app = openWith([
      textBubble('m1', 'out', 'x', day(3), { sendStatus: 'failed', sendError: 'You are not connected.' }),
      textBubble('m2', 'out', 'y', day(3), { sendStatus: 'failed' }),
    ]);
    const marks = app.$$('.tick-fail');
    expect(marks.map((m) => m.getAttribute('title'))).toEqual([
      'You are not connected. — tap to retry',
      'Message failed — tap to retry',
    ]);
    click(marks[0]!);
    expect(app.bridge.paramsOf('retryText')).toEqual([{ peer: 'bob', id: 'm1' }]);
  });

  it('shows an undecryptable message without its own text', () => {
    app = openWith([{ id: 'u', direction: 'in', kind: 'undecryptable', ts: day(3), text: 'secret reason', sendError: 'bad mac' }]);
    const bubble = app.$('.bubble.in.locked')!;
    expect(bubble.textContent).toContain("Couldn't decrypt this message. A new device may need to verify its key.");
    expect(bubble.textContent).not.toContain('secret reason');
    expect(bubble.textContent).not.toContain('bad mac');
  });
});

describe('file messages', () => {
  const file = { id: 'f', name: 'report.pdf', size: 4200000, mime: 'application/pdf' };
  const openWith = (bubble: Partial<Bubble>) =>
    mountApp(
      readyState([convo('bob', 1, [{ id: 'fb', direction: 'in', kind: 'file', ts: 1, file, ...bubble }])], {
        activePeer: 'bob',
      }),
    );

  it('names the file with its size line', () => {
    app = openWith({});
    expect(app.$('.bubble.file .file-name')!.textContent).toBe('report.pdf');
    expect(app.$('.bubble.file .file-info .faint')!.textContent).toBe('4.01 MB · application/pdf');
  });

  it.each([
    ['no download record', undefined, 'Download'],
    ['idle', { state: 'idle' }, 'Download'],
    ['error', { state: 'error', error: 'The file is gone.' }, 'Try again'],
  ])('starts a download from %s', (_name, download, label) => {
    app = openWith(download ? { download: download as Bubble['download'] } : {});
    click(buttonByText(app.root, label));
    expect(app.bridge.paramsOf('downloadFile')).toEqual([{ peer: 'bob', id: 'fb' }]);
  });

  it.each([
    ['running', { state: 'running', progress: { phase: 'download', done: 1, total: 3 } }, 'Downloading 33%'],
    ['running without progress', { state: 'running' }, 'Downloading 0%'],
    ['done', { state: 'done' }, '✓ Saved to your Downloads folder'],
    ['error without text', { state: 'error' }, 'Download failed.Try again'],
    ['desktop_required', { state: 'desktop_required' }, 'This file is too large for the web app — download it in the desktop app.'],
  ])('shows the %s state', (_name, download, text) => {
    app = openWith({ download: download as Bubble['download'] });
    const status = app.$('.bubble.file > :nth-child(2)')!;
    expect(status.textContent).toBe(text);
  });

  it.each([
    ['encrypting', { transfer: { phase: 'encrypt', done: 50, total: 200 }, sendStatus: 'sending' }, 'Encrypting 25%', '25%'],
    ['uploaded', { transfer: { phase: 'upload', done: 200, total: 200 }, sendStatus: 'sent' }, 'Uploading 100%', '100%'],
    ['failed', { transfer: { phase: 'upload', done: 1, total: 2 }, sendStatus: 'failed', sendError: 'Upload refused' }, 'Upload refused', null],
  ])('an outgoing %s file shows its progress or error', (_name, extra, text, width) => {
    app = openWith({ direction: 'out', ...(extra as Partial<Bubble>) });
    const status = app.$('.bubble.file > :nth-child(2)')!;
    expect(status.textContent).toBe(text);
    expect((app.$('.progress-fill') as HTMLElement | null)?.style.width ?? null).toBe(width);
  });
});
