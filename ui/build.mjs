// Builds the views into dist/: one content-hashed script bundle, one
// content-hashed stylesheet and the start document that names them.
//   node ui/build.mjs [output folder, default dist/]
import { build } from 'esbuild';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = path.dirname(fileURLToPath(import.meta.url));
const rootDir = path.dirname(uiDir);
const distDir = path.resolve(process.argv[2] ?? path.join(rootDir, 'dist'));
const assetsDir = path.join(distDir, 'assets');

const common = {
  bundle: true,
  minify: true,
  outdir: assetsDir,
  entryNames: 'index-[hash]',
  metafile: true,
  legalComments: 'none',
  target: ['es2022'],
  logLevel: 'warning',
};

/** The one output file of a build, as a path under dist/ starting with "/". */
function outputPath(result, extension) {
  const outputs = Object.keys(result.metafile.outputs).filter((file) => file.endsWith(extension));
  if (outputs.length !== 1) throw new Error(`expected one ${extension} output, got ${outputs.length}`);
  return '/' + path.relative(distDir, path.resolve(rootDir, outputs[0])).split(path.sep).join('/');
}

function replaceOnce(text, from, to) {
  const at = text.indexOf(from);
  if (at < 0 || text.indexOf(from, at + 1) >= 0) throw new Error(`ui/index.html must name ${from} exactly once`);
  return text.slice(0, at) + to + text.slice(at + from.length);
}

await rm(distDir, { recursive: true, force: true });
await mkdir(assetsDir, { recursive: true });

const script = await build({
  ...common,
  entryPoints: [path.join(uiDir, 'src/main.tsx')],
  format: 'esm',
  jsx: 'automatic',
  jsxImportSource: 'preact',
});
const styles = await build({
  ...common,
  entryPoints: [path.join(uiDir, 'styles/index.css')],
});

let page = await readFile(path.join(uiDir, 'index.html'), 'utf8');
page = replaceOnce(page, '"./src/main.tsx"', `"${outputPath(script, '.js')}"`);
page = replaceOnce(page, '"./styles/index.css"', `"${outputPath(styles, '.css')}"`);
await writeFile(path.join(distDir, 'index.html'), page);
