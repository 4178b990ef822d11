// The state the core sends to the page: the AppStore's fields plus the values
// the core derives for the views. Optional members are left out when absent.

export type Phase = 'boot' | 'onboarding' | 'ready';
export type Theme = 'dark' | 'light';
export type ToastKind = 'info' | 'error' | 'success';

export interface Me {
  username: string;
  displayName: string;
  email: string;
}

export interface FileDescriptor {
  id: string;
  name: string;
  size: number;
  sha256?: string;
  key?: string;
  mime?: string;
  note?: string;
}

export interface Transfer {
  phase: 'encrypt' | 'upload';
  done: number;
  total: number;
}

export interface DownloadProgress {
  phase?: string;
  done?: number;
  total?: number;
}

export type DownloadStateName = 'idle' | 'running' | 'done' | 'error' | 'desktop_required';

export interface Download {
  state: DownloadStateName;
  progress?: DownloadProgress;
  error?: string;
}

export type SendStatus = 'sending' | 'sent' | 'failed' | 'read';

export interface Bubble {
  id: string;
  direction: 'in' | 'out';
  kind: 'text' | 'file' | 'undecryptable';
  ts: number;
  text?: string;
  file?: FileDescriptor;
  sendStatus?: SendStatus;
  sendError?: string;
  transfer?: Transfer;
  download?: Download;
}

export interface Conversation {
  peer: string;
  messages: Bubble[];
  unread: number;
  lastActivity: number;
  draft: string;
  fingerprint?: string;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  body?: string;
  chatKey?: string;
}

export interface Settings {
  theme: Theme;
  presenceEnabled: boolean;
  notificationsEnabled: boolean;
}

/** The account step; its per-step fields depend on `step`. */
export interface AuthStep {
  step: string;
  [field: string]: unknown;
}

export interface Derived {
  /** Peer usernames, most recent activity first. */
  order: string[];
  /** Peer username → the line shown under the peer in the chat list. */
  previews: Record<string, string>;
  unreadTotal: number;
  demo: boolean;
}

export interface AppState {
  phase: Phase;
  auth: AuthStep;
  me: Me | null;
  convos: Record<string, Conversation>;
  activePeer: string | null;
  toasts: Toast[];
  settings: Settings;
  selfFingerprint: string | null;
  derived: Derived;
}

export type PathElement = string | number;

export type PatchOp =
  | { op: 'set'; path: PathElement[]; value: unknown }
  | { op: 'remove'; path: PathElement[] }
  | { op: 'splice'; path: PathElement[]; start: number; deleteCount: number; items: unknown[] };

export type CoreMessage =
  | { type: 'state'; version: number; state: AppState }
  | { type: 'patch'; version: number; ops: PatchOp[] };
