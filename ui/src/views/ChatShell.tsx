import { useMemo, useState } from 'preact/hooks';
import type { AppState } from '../types';
import { Composer } from './Composer';
import { NewChatDialog } from './dialogs/NewChatDialog';
import { SettingsDialog } from './dialogs/SettingsDialog';
import { EmptyThreadPane } from './EmptyThreadPane';
import { Sidebar, type ChatListEntry } from './Sidebar';
import { ThreadHeader } from './ThreadHeader';
import { ThreadView } from './ThreadView';

/** The chats in list order that match the search (by peer or by preview line). */
export function visibleChats(state: AppState, search: string): ChatListEntry[] {
  const query = search.trim().toLowerCase();
  const entries: ChatListEntry[] = [];
  for (const peer of state.derived.order) {
    const convo = state.convos[peer];
    if (!convo) continue;
    const preview = state.derived.previews[peer] ?? '';
    if (query === '' || convo.peer.includes(query) || preview.toLowerCase().includes(query)) {
      entries.push({ convo, preview });
    }
  }
  return entries;
}

export function ChatShell({ state }: { state: AppState }) {
  const [search, setSearch] = useState('');
  const [newChatOpen, setNewChatOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const entries = useMemo(
    () => visibleChats(state, search),
    [state.convos, state.derived.order, state.derived.previews, search],
  );
  const active = state.activePeer !== null ? state.convos[state.activePeer] : undefined;

  return (
    <div class="shell">
      <Sidebar
        entries={entries}
        activePeer={state.activePeer}
        me={state.me}
        unreadTotal={state.derived.unreadTotal}
        search={search}
        onSearch={setSearch}
        onOpenSettings={() => setSettingsOpen(true)}
        onNewChat={() => setNewChatOpen(true)}
      />
      <div class="thread-pane">
        {active ? (
          <>
            <ThreadHeader peer={active.peer} fingerprint={active.fingerprint} />
            <ThreadView peer={active.peer} messages={active.messages} />
            <Composer key={active.peer} peer={active.peer} draft={active.draft} />
          </>
        ) : (
          <EmptyThreadPane />
        )}
      </div>
      {newChatOpen && <NewChatDialog onClose={() => setNewChatOpen(false)} />}
      {settingsOpen && (
        <SettingsDialog
          me={state.me}
          selfFingerprint={state.selfFingerprint}
          settings={state.settings}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </div>
  );
}
