// Start-up time and memory of the client in demo mode, beside a bare WebKit
// window measured in the same run. Start-up: from asking the driver to launch
// the program to the demo chat list drawn (for the baseline: its page loaded).
// Memory: PSS of the program and all its descendants (WebKit's helper
// processes included), so pages shared between them count once.
//   node startup_memory.mjs VORNA_TALK EMPTY_WEBVIEW [RUNS]
import { readFile, readdir } from 'node:fs/promises';

import { Client, until } from '../../tests/e2e/webdriver.mjs';

const [client, empty, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 3);

async function childrenOf(pid) {
  const out = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

async function treePssKiB(root) {
  let total = 0;
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
    } catch {
      continue;
    }
    queue.push(...(await childrenOf(pid)));
  }
  return total;
}

async function measure(binary, browserName, args, drawn) {
  const session = await Client.start({ binary, args, browserName });
  try {
    await until('drawn', () => session.execute(drawn), 60000);
    const startupMs = Date.now() - session.launchedAt;
    await new Promise((r) => setTimeout(r, 3000)); // let the page settle
    const [program] = await childrenOf(session.driver.pid);
    return { startupMs, pssMiB: (await treePssKiB(program)) / 1024 };
  } finally {
    await session.stop();
  }
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { client: [], empty: [] };
for (let i = 0; i < runs; ++i) {
  results.empty.push(
    await measure(empty, 'vorna-empty-webview', [], "return document.readyState === 'complete' && document.title === 'empty'"),
  );
  results.client.push(
    await measure(client, 'vorna-talk', ['--demo'], "return document.querySelectorAll('.sb-row').length === 3"),
  );
}
const figure = (key, field) => median(results[key].map((r) => r[field]));
const rows = [
  ['start-up to drawn (ms)', 'startupMs'],
  ['process tree PSS (MiB)', 'pssMiB'],
];
console.log(`median of ${runs} runs          client (demo)   empty WebKit window   ratio`);
for (const [label, field] of rows) {
  const c = figure('client', field);
  const e = figure('empty', field);
  console.log(`${label.padEnd(28)} ${c.toFixed(1).padStart(12)} ${e.toFixed(1).padStart(20)} ${(c / e).toFixed(2).padStart(8)}`);
}
