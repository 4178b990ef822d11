// How vorna-talk ends when it cannot start.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

const binary = process.env.VORNA_TALK;

function run(args, env) {
  return spawnSync(binary, args, { env, encoding: 'utf8', timeout: 30000 });
}

test('a context that cannot be built ends with status 101 and a line on stderr', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorna-start-'));
  try {
    const blocker = path.join(dir, 'file');
    writeFileSync(blocker, '');
    const result = run(['--profile', path.join(blocker, 'profile')], { ...process.env });
    assert.equal(result.status, 101);
    assert.match(result.stderr, /^error while creating the shell context: .+\n$/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a profile whose database cannot be opened ends with status 101 before any window', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorna-start-'));
  try {
    writeFileSync(path.join(dir, 'storage.sqlite3'), 'these are no records\n'.repeat(100));
    const result = run(['--profile', dir], { ...process.env });
    assert.equal(result.status, 101);
    assert.match(result.stderr, /^error while creating the shell context: .*not a database.*\n$/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a window that cannot open ends abnormally with a failure report', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorna-start-'));
  try {
    const env = { ...process.env, GDK_BACKEND: 'x11' };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = run(['--profile', dir], env);
    assert.equal(result.signal, 'SIGABRT');
    assert.match(result.stderr, /error while running the application: /);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('an unknown option is refused with the usage', () => {
  const result = run(['--bogus'], { ...process.env });
  assert.equal(result.status, 2);
  assert.match(result.stderr, /unknown option --bogus \(usage: vorna-talk/);
});
