import { describe, expect, it } from 'vitest';
import {
  avatarHue,
  badgeCount,
  dayLabel,
  ellipsize,
  formatSize,
  formatTime,
  initials,
  progressLabel,
  progressPercent,
} from '../src/format';

describe('ellipsize', () => {
  it.each([
    ['short', 46, 'short'],
    ['x'.repeat(46), 46, 'x'.repeat(46)],
    ['x'.repeat(47), 46, 'x'.repeat(45) + '…'],
    ['abcdef', 3, 'ab…'],
    ['', 3, ''],
    // Counts UTF-16 code units, so a surrogate pair takes two.
    ['😀😀', 4, '😀😀'],
    ['😀😀a', 4, '😀\ud83d…'],
  ])('%j to %i units gives %j', (text, n, expected) => {
    expect(ellipsize(text, n)).toBe(expected);
    expect(ellipsize(text, n).length).toBeLessThanOrEqual(n);
  });
});

describe('avatarHue', () => {
  it.each([
    ['', 0],
    ['a', 97],
    ['ab', (97 * 31 + 98) % 360],
    ['alice', 92903040 % 360],
  ])('of %j is %i', (name, hue) => {
    expect(avatarHue(name)).toBe(hue);
  });

  it('keeps the running value below 2^31 so long names stay in range', () => {
    const name = 'z'.repeat(200);
    let h = 0;
    for (let i = 0; i < name.length; i++) h = (h * 31 + 122) % 2 ** 31;
    expect(avatarHue(name)).toBe(h % 360);
    expect(avatarHue(name)).toBeGreaterThanOrEqual(0);
    expect(avatarHue(name)).toBeLessThan(360);
  });
});

describe('initials', () => {
  it.each([
    ['alice', 'AL'],
    ['john.smith', 'JS'],
    ['mary_ann-lee', 'MA'],
    ['  Bob   Dylan  ', 'BD'],
    ['x', 'X'],
    ['._- .', '?'],
    ['', '?'],
    ['?', '?'],
  ])('of %j is %j', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe('formatTime and dayLabel', () => {
  const now = new Date(2024, 5, 15, 14, 30).getTime();
  it.each([
    ['earlier today', new Date(2024, 5, 15, 9, 5).getTime(), '09:05', 'Today'],
    ['just after midnight', new Date(2024, 5, 15, 0, 0).getTime(), '00:00', 'Today'],
    ['yesterday', new Date(2024, 5, 14, 23, 59).getTime(), 'Yesterday', 'Yesterday'],
    ['two days ago', new Date(2024, 5, 13, 12, 0).getTime(), '13.06.24', '13 Jun 2024'],
    ['an older date', new Date(2024, 2, 3, 8, 0).getTime(), '3.03.24', '3 Mar 2024'],
    ['a year with a leading zero', new Date(2005, 11, 31, 8, 0).getTime(), '31.12.5', '31 Dec 2005'],
  ])('%s', (_name, time, time_, label) => {
    expect(formatTime(time, now)).toBe(time_);
    expect(dayLabel(time, now)).toBe(label);
  });

  it('treats the first of the month after the last of the previous one as yesterday', () => {
    const firstOfMarch = new Date(2024, 2, 1, 10, 0).getTime();
    expect(formatTime(new Date(2024, 1, 29, 18, 0).getTime(), firstOfMarch)).toBe('Yesterday');
  });

  it('reads a text time as an ISO-8601 date', () => {
    const time = new Date(2024, 2, 3, 8, 0);
    expect(formatTime(time.toISOString(), now)).toBe('3.03.24');
  });

  it('shows nothing for a time that is not a date', () => {
    expect(formatTime('not a date', now)).toBe('');
    expect(dayLabel(Number.NaN, now)).toBe('');
  });
});

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1152, '1.13 KB'], // an exact tie, rounded up
    [1536, '1.50 KB'],
    [10240, '10.0 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'], // below 1024 KB before rounding, so it stays in KB
    [1048576, '1.00 MB'],
    [4200000, '4.01 MB'],
    [16777216, '16.0 MB'],
    [2147483648, '2.00 GB'],
    [1024 ** 4, '1.00 TB'],
    [1024 ** 5, '1024 TB'],
    [-1, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('%d bytes is %j', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe('transfer progress', () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [5, -3, 0],
    [0, 100, 0],
    [1, 200, 1], // 0.5 rounds up
    [1, 3, 33],
    [2, 3, 67],
    [100, 100, 100],
    [150, 100, 100],
    [-5, 100, 0],
  ])('%d of %d is %d %%', (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent);
  });

  it.each([
    ['encrypt', 'Encrypting'],
    ['upload', 'Uploading'],
    ['download', 'Downloading'],
    [undefined, 'Downloading'],
  ])('phase %j is labelled %j', (phase, label) => {
    expect(progressLabel(phase)).toBe(label);
  });
});

describe('badgeCount', () => {
  it.each([
    [9, 9, '9'],
    [10, 9, '9+'],
    [99, 99, '99'],
    [100, 99, '99+'],
  ])('%i with limit %i shows %j', (count, limit, text) => {
    expect(badgeCount(count, limit)).toBe(text);
  });
});
