export function EmptyThreadPane() {
  return (
    <div class="empty-state thread-empty">
      <div class="mark" aria-hidden="true" />
      <div class="h2">Select a chat</div>
      <p class="dim">Pick a conversation on the left, or start a new one. Messages are end-to-end encrypted.</p>
    </div>
  );
}
