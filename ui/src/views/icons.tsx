// Line icons on a 24 × 24 grid, stroked in the current text colour.
import type { ComponentChildren } from 'preact';

function Icon(props: { size: number; stroke: number; children: ComponentChildren }) {
  return (
    <svg
      width={props.size}
      height={props.size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={props.stroke}
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

export function SettingsIcon() {
  return (
    <Icon size={17} stroke={2}>
      <path d="M12 2 L12 22" stroke-linecap="round" />
      <path d="M3 6 L21 6 M3 11 L21 11 M3 16 L21 16" stroke-linecap="round" />
    </Icon>
  );
}

export function SearchIcon() {
  return (
    <Icon size={15} stroke={2.2}>
      <circle cx="10" cy="10" r="6" />
      <path d="M14 10 L20 10" stroke-linecap="round" />
    </Icon>
  );
}

export function LockIcon(props: { size: 12 | 15 }) {
  return (
    <Icon size={props.size} stroke={2.4}>
      <rect x="5" y="4" width="14" height="11" rx="2.4" />
      <path d="M5 15 L9 19 M14 19 L18 15 M18 15 L22 19" stroke-linecap="round" />
      <circle cx="16" cy="9" r="2.4" />
    </Icon>
  );
}

export function FileIcon() {
  return (
    <Icon size={22} stroke={1.9}>
      <path d="M4 3 L20 3 L20 8 L4 8 Z" />
      <path d="M6 11 L6 21 L16 21 L16 11 Z M16 16 L20 16 L20 21 L16 21 Z" />
    </Icon>
  );
}

export function AttachIcon() {
  return (
    <Icon size={18} stroke={2}>
      <path d="M12 3 L3 12 M12 3 L21 12" stroke-linecap="round" />
      <circle cx="12" cy="15.5" r="4.6" />
    </Icon>
  );
}

export function SendIcon() {
  return (
    <Icon size={16} stroke={2.1}>
      <path d="M5 12 L12 12 M12 12 L12 5 M12 5 L19 12 M12 12 L19 19" stroke-linecap="round" />
    </Icon>
  );
}
