import { useEffect } from 'preact/hooks';
import { useAppState } from '../mirror';
import { applyTheme } from '../theme';
import { ChatShell } from './ChatShell';
import { OnboardingScreens } from './onboarding/OnboardingScreens';
import { Splash } from './Splash';
import { ToastStack } from './ToastStack';

/** Picks the screen by phase; the toasts stand above every phase. */
export function AppRoot() {
  const state = useAppState();
  const theme = state?.settings.theme;

  useEffect(() => {
    if (theme) applyTheme(theme);
  }, [theme]);

  if (!state) {
    return (
      <div class="app-root">
        <Splash />
      </div>
    );
  }
  return (
    <div class="app-root">
      {state.phase === 'boot' ? (
        <Splash />
      ) : state.phase === 'onboarding' ? (
        <OnboardingScreens auth={state.auth} />
      ) : (
        <ChatShell state={state} />
      )}
      <ToastStack toasts={state.toasts} />
    </div>
  );
}
