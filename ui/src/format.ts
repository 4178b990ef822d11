// Pure formatting used by the views. Lengths count UTF-16 code units, as the
// rest of the client does.

/** The text, or its first n − 1 code units and "…" when longer than n. */
export function ellipsize(text: string, n: number): string {
  if (text.length <= n) return text;
  return text.slice(0, Math.max(0, n - 1)) + '…';
}

/** A stable hue (0..359) for a name, so a person keeps their avatar colour. */
export function avatarHue(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) {
    h = (h * 31 + name.charCodeAt(i)) % 2147483648;
  }
  return h % 360;
}

/** Up to two letters for an avatar: "alice" → "AL", "john.smith" → "JS". */
export function initials(name: string): string {
  const pieces = name
    .trim()
    .split(/[\s._-]+/)
    .filter((piece) => piece.length > 0);
  if (pieces.length === 0) return '?';
  if (pieces.length === 1) return pieces[0]!.slice(0, 2).toUpperCase();
  return (pieces[0]!.charAt(0) + pieces[1]!.charAt(0)).toUpperCase();
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function toDate(time: number | string): Date {
  return new Date(typeof time === 'string' ? Date.parse(time) : time);
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function dayBefore(day: Date): Date {
  const d = new Date(day.getTime());
  d.setDate(d.getDate() - 1);
  return d;
}

function twoDigits(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** Whether two times fall on the same local calendar day. */
export function isSameLocalDay(a: number, b: number): boolean {
  return sameDay(new Date(a), new Date(b));
}

/** "09:05" today, "Yesterday", else "3.03.24". A text time is read as ISO-8601. */
export function formatTime(time: number | string, now: number = Date.now()): string {
  const date = toDate(time);
  if (Number.isNaN(date.getTime())) return '';
  const today = new Date(now);
  if (sameDay(date, today)) return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
  if (sameDay(date, dayBefore(today))) return 'Yesterday';
  return `${date.getDate()}.${twoDigits(date.getMonth() + 1)}.${date.getFullYear() % 100}`;
}

/** The label of a day divider: "Today", "Yesterday" or "3 Mar 2024". */
export function dayLabel(time: number | string, now: number = Date.now()): string {
  const date = toDate(time);
  if (Number.isNaN(date.getTime())) return '';
  const today = new Date(now);
  if (sameDay(date, today)) return 'Today';
  if (sameDay(date, dayBefore(today))) return 'Yesterday';
  return `${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()}`;
}

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

/** "1023 B", "1.50 KB", "4.01 MB"; "—" for what is not a size. */
export function formatSize(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '—';
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  // toFixed rounds the exact binary value, picking the larger neighbour on a tie.
  return `${value.toFixed(decimals)} ${SIZE_UNITS[unit]}`;
}

/** Whole percent of done over total, 0 when there is no total, kept within 0..100. */
export function progressPercent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  const percent = Math.round((done * 100) / total);
  if (!(percent > 0)) return 0;
  return Math.min(100, percent);
}

/** What a transfer is doing, as its progress label says it. */
export function progressLabel(phase: string | undefined): string {
  if (phase === 'encrypt') return 'Encrypting';
  if (phase === 'upload') return 'Uploading';
  return 'Downloading';
}

/** A count for a small badge: the number up to the limit, then "<limit>+". */
export function badgeCount(count: number, limit: number): string {
  return count > limit ? `${limit}+` : String(count);
}
