import type { AuthStep } from '../../types';

/** Stands in for the account screens until they are built. */
export function OnboardingScreens(_props: { auth: AuthStep }) {
  return (
    <div class="auth-shell">
      <div class="auth-card welcome">
        <div class="brand-mark lg" aria-hidden="true" />
        <h1 class="h1 brand-name">VORNA TALK</h1>
        <p class="dim brand-tag">Sign-in is not available in this build yet.</p>
      </div>
    </div>
  );
}
