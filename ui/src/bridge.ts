// The page's only way to the core. The shell installs `window.__vorna` before
// any page script runs; every call goes through it and gets exactly one reply.
// `CoreMethods` below is the one list of core methods: the shell implements
// every method named here and nothing else.

import type { CoreMessage, Theme, ToastKind } from './types';

type NoParams = Record<string, never>;

/** Method name → the params object the page sends and what the reply carries. */
export interface CoreMethods {
  /**
   * Start the state stream: the core answers, then sends the whole state and
   * from then on patches. The page calls it again when it finds a gap in the
   * patch versions; the core then sends the whole state once more.
   */
  hello: { params: NoParams; result: void };
  /** Open a chat (also from the new-chat dialog; the core normalises the name). */
  openChat: { params: { peer: string }; result: void };
  closeChat: { params: NoParams; result: void };
  setDraft: { params: { peer: string; text: string }; result: void };
  setTheme: { params: { theme: Theme }; result: void };
  sendText: { params: { peer: string; text: string }; result: void };
  retryText: { params: { peer: string; id: string }; result: void };
  /** Show the native file chooser; the chosen file is sent to the peer by the core. */
  chooseFile: { params: { peer: string }; result: { chosen: boolean } };
  downloadFile: { params: { peer: string; id: string }; result: void };
  setPresenceEnabled: { params: { enabled: boolean }; result: void };
  setNotificationsEnabled: { params: { enabled: boolean }; result: void };
  dismissToast: { params: { id: number }; result: void };
  /** A press on a toast: opens its chat when it names one, then dismisses it. */
  openToast: { params: { id: number }; result: void };
  /** A toast raised by the page itself (e.g. "Copied" after a clipboard write). */
  pushToast: {
    params: { kind: ToastKind; title: string; body?: string; chatKey?: string };
    result: void;
  };
  signOut: { params: NoParams; result: void };
}

export type MethodName = keyof CoreMethods;
export type ParamsOf<M extends MethodName> = CoreMethods[M]['params'];
export type ResultOf<M extends MethodName> = CoreMethods[M]['result'];

/** The same list at run time, in the order above. */
export const METHOD_NAMES: readonly MethodName[] = [
  'hello',
  'openChat',
  'closeChat',
  'setDraft',
  'setTheme',
  'sendText',
  'retryText',
  'chooseFile',
  'downloadFile',
  'setPresenceEnabled',
  'setNotificationsEnabled',
  'dismissToast',
  'openToast',
  'pushToast',
  'signOut',
];

/** What the shell installs as `window.__vorna`. */
export interface VornaBridge {
  /** Per-process random value; the shell's invoke sends it with every call. */
  readonly key: string;
  invoke(method: string, params: object): Promise<unknown>;
  listen(listener: (message: CoreMessage) => void): void;
}

declare global {
  interface Window {
    __vorna?: VornaBridge;
  }
}

function bridge(): VornaBridge {
  const installed = window.__vorna;
  if (!installed) throw new Error('The application bridge is not available.');
  return installed;
}

/** Whether the page runs inside the shell. */
export function hasBridge(): boolean {
  return window.__vorna !== undefined;
}

/** Calls a core method and resolves with its reply; rejects with the core's error text. */
export function call<M extends MethodName>(method: M, params: ParamsOf<M>): Promise<ResultOf<M>> {
  return bridge().invoke(method, params) as Promise<ResultOf<M>>;
}

/**
 * Calls a core method for a user gesture whose outcome reaches the page
 * through the state stream (a Bubble state, a toast). Nothing to await; a
 * rejection carries nothing the user has not already been shown.
 */
export function fire<M extends MethodName>(method: M, params: ParamsOf<M>): void {
  call(method, params).catch(() => undefined);
}

/** Subscribes to the core's ordered stream of state and patch messages. */
export function listen(listener: (message: CoreMessage) => void): void {
  bridge().listen(listener);
}
