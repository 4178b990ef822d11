import { memo } from 'preact/compat';
import { fire } from '../bridge';
import { badgeCount, ellipsize, formatTime } from '../format';
import type { Conversation, Me } from '../types';
import { Avatar } from './Avatar';
import { SearchIcon, SettingsIcon } from './icons';

export interface ChatListEntry {
  convo: Conversation;
  preview: string;
}

interface SidebarProps {
  entries: ChatListEntry[];
  activePeer: string | null;
  me: Me | null;
  unreadTotal: number;
  search: string;
  onSearch: (text: string) => void;
  onOpenSettings: () => void;
  onNewChat: () => void;
}

export function Sidebar(props: SidebarProps) {
  const { me } = props;
  return (
    <aside class="sidebar">
      <div class="sb-head">
        <div class="sb-brand">
          <span class="brand-mini" aria-hidden="true" />
          <span class="h3 sb-name">VORNA TALK</span>
        </div>
        <button type="button" class="btn icon" title="Settings" aria-label="Settings" onClick={props.onOpenSettings}>
          <SettingsIcon />
        </button>
      </div>
      <div class="sb-search">
        <SearchIcon />
        <input
          class="input sb-input"
          type="text"
          placeholder="Search chats"
          value={props.search}
          onInput={(e) => props.onSearch(e.currentTarget.value)}
        />
      </div>
      <div class="sb-list">
        {props.entries.length === 0 ? (
          <div class="faint sb-empty">No chats found.</div>
        ) : (
          props.entries.map((entry) => (
            <ChatRow
              key={entry.convo.peer}
              convo={entry.convo}
              preview={entry.preview}
              active={entry.convo.peer === props.activePeer}
            />
          ))
        )}
      </div>
      <div class="sb-foot">
        <button type="button" class="btn ghost sm sb-new" onClick={props.onNewChat}>
          <span class="plus" aria-hidden="true">
            ＋
          </span>
          New chat
        </button>
        <div class="sb-me">
          <Avatar name={me?.username ?? '?'} size={32} />
          <div class="sb-me-text">
            <div class="h3">{me?.displayName || 'Guest'}</div>
            <div class="faint">{me ? `@${me.username}` : '—'}</div>
          </div>
          <span class="sb-unread-total" title={`${props.unreadTotal} unread`}>
            {props.unreadTotal > 0 ? badgeCount(props.unreadTotal, 99) : ''}
          </span>
        </div>
      </div>
    </aside>
  );
}

interface ChatRowProps {
  convo: Conversation;
  preview: string;
  active: boolean;
}

export const ChatRow = memo(function ChatRow({ convo, preview, active }: ChatRowProps) {
  return (
    <button
      type="button"
      class={active ? 'sb-row active' : 'sb-row'}
      title={`Chat with ${convo.peer}`}
      onClick={() => fire('openChat', { peer: convo.peer })}
    >
      <Avatar name={convo.peer} size={40} />
      <div class="sb-row-main">
        <div class="sb-row-name">{convo.peer}</div>
        <div class="sb-row-prev">{ellipsize(preview, 46)}</div>
      </div>
      <div class="sb-row-side">
        <div class="sb-row-time">{formatTime(convo.lastActivity)}</div>
        {convo.unread > 0 && <span class="sb-row-unread">{badgeCount(convo.unread, 9)}</span>}
      </div>
    </button>
  );
});
