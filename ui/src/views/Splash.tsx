export function Splash() {
  return (
    <div class="splash">
      <div class="brand-mark lg" aria-hidden="true" />
      <div class="h1 brand-name">VORNA TALK</div>
      <div class="spinner lg" role="status" aria-label="Loading" />
    </div>
  );
}
