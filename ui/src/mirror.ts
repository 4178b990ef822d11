// The page's copy of the core's state. The core sends the whole state once,
// then patches; each patch copies only the objects on its path, so anything a
// patch did not touch keeps its identity and memoised views skip it.

import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import type { AppState, CoreMessage, PatchOp, PathElement } from './types';

type Container = Record<string, unknown> | unknown[];

function isContainer(value: unknown): value is Container {
  return typeof value === 'object' && value !== null;
}

function shallowCopy(value: Container): Container {
  return Array.isArray(value) ? value.slice() : { ...value };
}

function emptyFor(key: PathElement): Container {
  return typeof key === 'number' ? [] : {};
}

/**
 * Returns a copy of `root` in which `change` replaced the container at `path`.
 * Missing containers along the way are created.
 */
function updateAt(root: unknown, path: PathElement[], change: (target: Container) => void): unknown {
  const copy = shallowCopy(isContainer(root) ? root : emptyFor(path[0] ?? ''));
  if (path.length === 0) {
    change(copy);
    return copy;
  }
  const [head, ...rest] = path as [PathElement, ...PathElement[]];
  const slot = copy as Record<PathElement, unknown>;
  slot[head] = updateAt(slot[head], rest, change);
  return copy;
}

function lastAndParent(path: PathElement[]): [PathElement[], PathElement] {
  if (path.length === 0) throw new Error('A patch path must not be empty.');
  return [path.slice(0, -1), path[path.length - 1]!];
}

/** Applies one patch operation; the input is never changed. */
export function applyOp(state: unknown, op: PatchOp): unknown {
  switch (op.op) {
    case 'set': {
      const [parent, key] = lastAndParent(op.path);
      return updateAt(state, parent, (target) => {
        (target as Record<PathElement, unknown>)[key] = op.value;
      });
    }
    case 'remove': {
      const [parent, key] = lastAndParent(op.path);
      return updateAt(state, parent, (target) => {
        if (Array.isArray(target) && typeof key === 'number') target.splice(key, 1);
        else delete (target as Record<PathElement, unknown>)[key];
      });
    }
    case 'splice':
      return updateAt(state, op.path, (target) => {
        if (!Array.isArray(target)) throw new Error('A splice must name an array.');
        target.splice(op.start, op.deleteCount, ...op.items);
      });
    default:
      throw new Error(`Unknown patch operation: ${(op as { op: string }).op}`);
  }
}

export function applyPatch(state: AppState, ops: PatchOp[]): AppState {
  return ops.reduce<unknown>((current, op) => applyOp(current, op), state) as AppState;
}

type Listener = (state: AppState) => void;

/**
 * Holds the mirrored state. A patch that does not follow the last version (or
 * arrives before any state) cannot be applied safely; the mirror then asks for
 * the whole state again through `resync` and ignores patches until it comes.
 */
export class Mirror {
  private current: AppState | null = null;
  private version = 0;
  private waitingForState = false;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly resync: () => void = () => undefined) {}

  get state(): AppState | null {
    return this.current;
  }

  receive(message: CoreMessage): void {
    if (message.type === 'state') {
      this.waitingForState = false;
      this.commit(message.state, message.version);
      return;
    }
    if (message.type !== 'patch' || this.waitingForState) return;
    if (this.current === null || message.version !== this.version + 1) {
      this.askForState();
      return;
    }
    let next: AppState;
    try {
      next = applyPatch(this.current, message.ops);
    } catch {
      this.askForState();
      return;
    }
    this.commit(next, message.version);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private askForState(): void {
    this.waitingForState = true;
    this.resync();
  }

  private commit(state: AppState, version: number): void {
    this.current = state;
    this.version = version;
    for (const listener of [...this.listeners]) listener(state);
  }
}

export const MirrorContext = createContext<Mirror | null>(null);

/** The mirrored state (null until the core has sent it); redraws on every change. */
export function useAppState(): AppState | null {
  const mirror = useContext(MirrorContext);
  const [state, setState] = useState<AppState | null>(mirror?.state ?? null);
  useEffect(() => {
    if (!mirror) return undefined;
    setState(mirror.state);
    return mirror.subscribe(setState);
  }, [mirror]);
  return state;
}
