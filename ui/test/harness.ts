import { render } from 'preact';
import { act } from 'preact/test-utils';
import { startApp } from '../src/app';
import type { AppState, PatchOp } from '../src/types';
import { FakeBridge } from './fakeBridge';

export interface MountedApp {
  bridge: FakeBridge;
  root: HTMLElement;
  /** Sends the whole state, as the core does after hello. */
  state(state: AppState): void;
  /** Sends one patch with the next version. */
  patch(...ops: PatchOp[]): void;
  $(selector: string): HTMLElement | null;
  $$(selector: string): HTMLElement[];
  unmount(): void;
}

/** Starts the page against a fake bridge, optionally with a first state. */
export function mountApp(initial?: AppState): MountedApp {
  const bridge = new FakeBridge();
  window.__vorna = bridge;
  const root = document.createElement('div');
  root.id = 'root';
  document.body.appendChild(root);
  act(() => {
    startApp(root);
  });
  let version = 0;
  const app: MountedApp = {
    bridge,
    root,
    state(state) {
      version += 1;
      act(() => bridge.push({ type: 'state', version, state }));
    },
    patch(...ops) {
      version += 1;
      act(() => bridge.push({ type: 'patch', version, ops }));
    },
    $: (selector) => root.querySelector<HTMLElement>(selector),
    $$: (selector) => Array.from(root.querySelectorAll<HTMLElement>(selector)),
    unmount() {
      act(() => render(null, root));
      root.remove();
      delete window.__vorna;
    },
  };
  if (initial) app.state(initial);
  return app;
}

export function click(element: Element | null): void {
  if (!element) throw new Error('nothing to click');
  act(() => {
    (element as HTMLElement).click();
  });
}

/** Types into an input or text area as the user would: new value, then an input event. */
export function typeInto(element: Element | null, value: string): void {
  if (!element) throw new Error('nothing to type into');
  act(() => {
    (element as HTMLInputElement).value = value;
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function keyDown(element: Element | null, init: KeyboardEventInit): KeyboardEvent {
  if (!element) throw new Error('nothing to press keys on');
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => {
    element.dispatchEvent(event);
  });
  return event;
}

export function buttonByText(root: ParentNode, text: string): HTMLButtonElement {
  const button = Array.from(root.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (!button) throw new Error(`no button "${text}"`);
  return button;
}
