// The real vorna-talk in demo mode, driven in its own web engine.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';

import { Client, until } from './webdriver.mjs';

const binary = process.env.VORNA_TALK;
let client;

before(async () => {
  assert.ok(binary, 'VORNA_TALK names the vorna-talk binary');
  client = await Client.start({ binary, args: ['--demo'] });
});

after(async () => {
  if (client) await client.stop();
});

test('the demo chat list shows alice, bob, carol with their unread badges', async () => {
  const names = await until('three chats', async () => {
    const rows = await client.texts('.sb-row .sb-row-name');
    return rows.length === 3 ? rows : null;
  });
  assert.deepEqual(names, ['alice', 'bob', 'carol']);
  const title = await client.execute('return document.title');
  assert.equal(title, 'VORNA TALK');
  // alice is open and keeps her 2 unread; bob and carol have 1 each.
  const badges = await client.execute(
    `return [...document.querySelectorAll('.sb-row')].map(r =>
       r.querySelector('.sb-row-unread')?.textContent ?? '')`,
  );
  assert.deepEqual(badges, ['2', '1', '1']);
});

test('opening bob clears his badge and shows the report with Download', async () => {
  const [, bob] = await client.findAll('.sb-row');
  await client.click(bob);
  await until('bob open without a badge', () =>
    client.execute(`const row = [...document.querySelectorAll('.sb-row')][1];
      return row.classList.contains('active') && !row.querySelector('.sb-row-unread')`),
  );
  assert.deepEqual(await client.texts('.file-name'), ['quarterly-report.pdf']);
  await client.clickText('button', 'Download');
  const toast = await until('the toast', async () => {
    const bodies = await client.texts('.toast .t-body');
    return bodies.length ? bodies : null;
  });
  assert.ok(toast.includes('You are not connected.'), String(toast));
});

test('the theme switch changes data-theme', async () => {
  const themeOf = () => client.execute('return document.documentElement.getAttribute("data-theme")');
  assert.equal(await themeOf(), 'dark');
  await client.click((await client.findAll('button[aria-label="Settings"]'))[0]);
  await client.clickText('.segmented button', 'Light');
  await until('the light theme', async () => (await themeOf()) === 'light');
  await client.clickText('.segmented button', 'Dark');
  await until('the dark theme again', async () => (await themeOf()) === 'dark');
  if (process.env.VORNA_E2E_SCREENSHOT) {
    await writeFile(process.env.VORNA_E2E_SCREENSHOT, await client.screenshot());
  }
});

test('the policy refuses an inline script and eval; the bridge is there', async () => {
  await client.execute(`
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(e.violatedDirective));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    try { window.setTimeout('window.__evalRan = true', 0); } catch (e) {}
  `);
  const outcome = await until('the violation reports', async () => {
    const seen = await client.execute(
      'return { inline: window.__inlineRan === true, evaled: window.__evalRan === true, violations: window.__violations }',
    );
    return seen.violations.length >= 2 ? seen : null;
  });
  assert.equal(outcome.inline, false);
  assert.equal(outcome.evaled, false);
  assert.ok(outcome.violations.every((d) => d.startsWith('script-src')), String(outcome.violations));
  const bridge = await client.execute(
    `return { secure: window.isSecureContext, key: typeof window.__vorna.key,
              frozen: Object.isFrozen(window.__vorna), origin: location.origin }`,
  );
  assert.deepEqual(bridge, { secure: true, key: 'string', frozen: true, origin: 'vorna://app' });
});

test('an unknown command is refused with its name', async () => {
  const message = await client.execute(
    `return window.__vorna.invoke('format', {}).then(() => 'resolved', (e) => e.message)`,
  );
  assert.equal(message, 'unknown command: format');
});

test('the window opens at 1180 x 780 centred and keeps its minimum size', async () => {
  const rect = (await client.request('GET', client.s('/window/rect'))).value;
  assert.deepEqual([rect.width, rect.height], [1180, 780]);
  // The private X server's screen is 1920 x 1080.
  assert.deepEqual([rect.x, rect.y], [370, 150]);
  await client.request('POST', client.s('/window/rect'), { width: 400, height: 300 });
  const small = await until('the resize', async () => {
    const r = (await client.request('GET', client.s('/window/rect'))).value;
    return r.width !== 1180 ? r : null;
  });
  assert.ok(small.width >= 940 && small.height >= 600, JSON.stringify(small));
});

test('ending the session closes the window', async () => {
  // The driver closes the window and ends the session; an open window left
  // behind answers "no such window".
  await client.endSession();
});
