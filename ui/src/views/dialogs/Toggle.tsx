/** A switch; the stylesheet draws its track and knob. */
export function Toggle(props: { on: boolean; onPress: () => void; label: string }) {
  return (
    <button
      type="button"
      class={props.on ? 'toggle on' : 'toggle'}
      aria-pressed={props.on}
      aria-label={props.label}
      title={props.label}
      onClick={props.onPress}
    />
  );
}
