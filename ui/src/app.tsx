import { render } from 'preact';
import { call, listen } from './bridge';
import { Mirror, MirrorContext } from './mirror';
import { AppRoot } from './views/AppRoot';

/**
 * Mounts the views into `root` and starts the state stream: the mirror takes
 * every message of the core, and `hello` asks for the whole state (again,
 * whenever the mirror finds a gap in the patches).
 */
export function startApp(root: Element): Mirror {
  const askForState = () => {
    call('hello', {}).catch(() => undefined);
  };
  const mirror = new Mirror(askForState);
  render(
    <MirrorContext.Provider value={mirror}>
      <AppRoot />
    </MirrorContext.Provider>,
    root,
  );
  listen((message) => mirror.receive(message));
  askForState();
  return mirror;
}
