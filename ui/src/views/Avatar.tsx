import { avatarHue, initials } from '../format';

export function Avatar(props: { name: string; size: 32 | 40 | 48 }) {
  return (
    <span
      class={`avatar s${props.size}`}
      style={{ background: `hsl(${avatarHue(props.name)} 62% 46%)` }}
    >
      {initials(props.name)}
    </span>
  );
}
