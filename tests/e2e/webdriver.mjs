// A small WebDriver client over fetch for driving the real vorna-talk binary
// through WebKitWebDriver: starts the driver on a free loopback port, opens a
// session on the client, and stops both again.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function until(what, check, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export class Client {
  static async start({ binary, args = [], browserName = 'vorna-talk' }) {
    const port = await freePort();
    // A process group of its own, so that stop() also ends the browser the
    // driver launched, whatever state the driver is in.
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'ignore', 'inherit'],
      detached: true,
    });
    const profile = await mkdtemp(path.join(os.tmpdir(), 'vorna-e2e-'));
    const client = new Client(`http://127.0.0.1:${port}`, driver, profile);
    try {
      await until('the driver', async () => (await client.request('GET', '/status')).value.ready);
      client.launchedAt = Date.now();
      const session = await client.request('POST', '/session', {
        capabilities: {
          alwaysMatch: {
            browserName,
            'webkitgtk:browserOptions': {
              binary,
              args: ['--automation', '--profile', profile, ...args],
            },
          },
        },
      });
      client.session = session.value.sessionId;
    } catch (error) {
      await client.stop();
      throw error;
    }
    return client;
  }

  constructor(base, driver, profile) {
    this.base = base;
    this.driver = driver;
    this.profile = profile;
    this.session = null;
  }

  async request(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: body ? { 'content-type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
    return json;
  }

  s(route) {
    return `/session/${this.session}${route}`;
  }

  async execute(script, args = []) {
    return (await this.request('POST', this.s('/execute/sync'), { script, args })).value;
  }

  async findAll(css) {
    const found = await this.request('POST', this.s('/elements'), { using: 'css selector', value: css });
    return found.value.map((e) => e[ELEMENT]);
  }

  async text(element) {
    return (await this.request('GET', this.s(`/element/${element}/text`))).value;
  }

  // The text content of every element matching css (rendered-text reads
  // come back empty while an element is still fading in).
  async texts(css) {
    return this.execute(
      'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())',
      [css],
    );
  }

  async click(element) {
    await this.request('POST', this.s(`/element/${element}/click`), {});
  }

  // Clicks the first element matching css whose text is exactly `label`.
  async clickText(css, label) {
    const element = await until(`${css} "${label}"`, async () => {
      const labels = await this.texts(css);
      const at = labels.indexOf(label);
      return at >= 0 ? (await this.findAll(css))[at] : null;
    });
    await this.click(element);
  }

  killGroup(signal) {
    try {
      process.kill(-this.driver.pid, signal);
    } catch {
      // The group is gone already.
    }
  }

  async screenshot() {
    return Buffer.from((await this.request('GET', this.s('/screenshot'))).value, 'base64');
  }

  // Ends the WebDriver session: the driver closes the client's window.
  async endSession() {
    const route = this.s('');
    this.session = null;
    await this.request('DELETE', route);
  }

  async stop() {
    if (this.session) await this.endSession().catch(() => undefined);
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      const exited = new Promise((resolve) => this.driver.once('exit', resolve));
      this.killGroup('SIGTERM');
      const late = setTimeout(() => this.killGroup('SIGKILL'), 5000);
      await exited;
      clearTimeout(late);
    }
    // A browser left behind by the driver would keep the test's output open.
    this.killGroup('SIGKILL');
    await rm(this.profile, { recursive: true, force: true });
  }
}
