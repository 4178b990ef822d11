import type { AppState, Bubble, Conversation } from '../src/types';

export function textBubble(id: string, direction: 'in' | 'out', text: string, ts: number, extra: Partial<Bubble> = {}): Bubble {
  return { id, direction, kind: 'text', ts, text, ...extra };
}

export function convo(peer: string, lastActivity: number, messages: Bubble[] = [], extra: Partial<Conversation> = {}): Conversation {
  return { peer, messages, unread: 0, lastActivity, draft: '', ...extra };
}

/** The preview line for tests: the last Bubble's text or file line. */
function preview(c: Conversation): string {
  const last = c.messages[c.messages.length - 1];
  if (!last) return '';
  if (last.kind === 'file') return `${last.direction === 'out' ? 'File: ' : 'Incoming file: '}${last.file?.name ?? '?'}`;
  if (last.kind === 'undecryptable') return 'Message could not be decrypted';
  return last.text ?? '';
}

/** A ready-phase state with the derived values the core would send. */
export function readyState(convos: Conversation[], extra: Partial<AppState> = {}): AppState {
  const byPeer: Record<string, Conversation> = {};
  for (const c of convos) byPeer[c.peer] = c;
  const order = [...convos].sort((a, b) => b.lastActivity - a.lastActivity).map((c) => c.peer);
  const previews: Record<string, string> = {};
  for (const c of convos) previews[c.peer] = preview(c);
  return {
    phase: 'ready',
    auth: { step: 'welcome' },
    me: { username: 'you', displayName: 'You', email: 'you@example.com' },
    convos: byPeer,
    activePeer: null,
    toasts: [],
    settings: { theme: 'dark', presenceEnabled: true, notificationsEnabled: true },
    selfFingerprint: 'DEAD BEEF CAFE BABE',
    derived: { order, previews, unreadTotal: convos.reduce((n, c) => n + c.unread, 0), demo: false },
    ...extra,
  };
}
