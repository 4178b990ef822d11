import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const repoRoot = path.resolve(__dirname, '../..');

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

describe('start document', () => {
  const doc = parse(readFileSync(path.join(repoRoot, 'ui/index.html'), 'utf8'));

  it('starts dark, in English, with the page settings', () => {
    expect(doc.documentElement.getAttribute('lang')).toBe('en');
    expect(doc.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
    const meta = (name: string) => doc.querySelector(`meta[name="${name}"]`)?.getAttribute('content');
    expect(meta('viewport')).toBe('width=device-width, initial-scale=1.0');
    expect(meta('theme-color')).toBe('#0d101c');
    expect(meta('color-scheme')).toBe('dark light');
    expect(doc.title).toBe('VORNA TALK');
    expect(doc.querySelector('link[rel="icon"]')?.getAttribute('href')).toMatch(/^data:image\/svg\+xml,/);
  });

  it('holds no inline script, since the page policy only runs its own files', () => {
    const scripts = Array.from(doc.querySelectorAll('script'));
    expect(scripts).toHaveLength(1);
    expect(scripts[0]!.getAttribute('type')).toBe('module');
    expect(scripts[0]!.getAttribute('crossorigin')).toBe('');
    expect(scripts[0]!.textContent).toBe('');
    expect(doc.querySelectorAll('[onload],[onclick],[onerror]')).toHaveLength(0);
  });

  it('has one empty mount point', () => {
    const body = doc.body;
    expect(body.children).toHaveLength(1);
    expect(body.children[0]!.id).toBe('root');
    expect(body.children[0]!.childNodes).toHaveLength(0);
  });
});

describe('build', () => {
  let out: string;
  beforeAll(() => {
    out = mkdtempSync(path.join(tmpdir(), 'vorna-ui-build-'));
    execFileSync(process.execPath, [path.join(repoRoot, 'ui/build.mjs'), out], { cwd: repoRoot, stdio: 'pipe' });
  });
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it('writes hashed assets and a start document that names exactly them', () => {
    const files = readdirSync(path.join(out, 'assets'));
    expect(files).toHaveLength(2);
    const assets = [files.find((f) => f.endsWith('.css')), files.find((f) => f.endsWith('.js'))];
    expect(assets[0]).toMatch(/^index-[A-Z0-9]+\.css$/);
    expect(assets[1]).toMatch(/^index-[A-Z0-9]+\.js$/);

    const doc = parse(readFileSync(path.join(out, 'index.html'), 'utf8'));
    const script = doc.querySelector('script[type="module"]')!;
    const sheet = doc.querySelector('link[rel="stylesheet"]')!;
    expect(script.getAttribute('src')).toBe(`/assets/${assets[1]}`);
    expect(script.getAttribute('crossorigin')).toBe('');
    expect(sheet.getAttribute('href')).toBe(`/assets/${assets[0]}`);
    expect(sheet.getAttribute('crossorigin')).toBe('');
    expect(doc.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('bundles the stylesheet with both themes and its one media query', () => {
    const cssFile = readdirSync(path.join(out, 'assets')).find((f) => f.endsWith('.css'))!;
    const css = readFileSync(path.join(out, 'assets', cssFile), 'utf8');
    expect(css).not.toContain('@import');
    expect(css).toMatch(/\[data-theme=("?)dark\1\]/);
    expect(css).toMatch(/\[data-theme=("?)light\1\]/);
    expect(css.match(/@media/g)).toHaveLength(1);
  });
});
