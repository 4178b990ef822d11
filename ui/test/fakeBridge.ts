import type { VornaBridge } from '../src/bridge';
import type { CoreMessage } from '../src/types';

export interface RecordedCall {
  method: string;
  params: Record<string, unknown>;
}

/** Stands in for the shell's bridge: records every call, pushes core messages. */
export class FakeBridge implements VornaBridge {
  readonly key = 'test-key';
  readonly calls: RecordedCall[] = [];
  private listener: ((message: CoreMessage) => void) | undefined;

  invoke(method: string, params: object): Promise<unknown> {
    this.calls.push({ method, params: params as Record<string, unknown> });
    return Promise.resolve(undefined);
  }

  listen(listener: (message: CoreMessage) => void): void {
    this.listener = listener;
  }

  push(message: CoreMessage): void {
    if (!this.listener) throw new Error('the page is not listening');
    this.listener(message);
  }

  /** The params of every call of one method, in order. */
  paramsOf(method: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.method === method).map((c) => c.params);
  }

  methods(): string[] {
    return this.calls.map((c) => c.method);
  }
}
