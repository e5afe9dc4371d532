// The package as npm packs it: the tarball holds the module and its wasm,
// installs into a project with nothing else, and normalises there from Node
// with no fetch at all, as the native command does.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import {
  corpusDir, corpusFiles, haveBuild, haveCorpus, haveNative, missing, packageDir, runNative,
} from './support.mjs';

const work = mkdtempSync(join(tmpdir(), 'jpegnorm-pack-'));
after(() => rmSync(work, { recursive: true, force: true }));

test('the packed tarball installs alone and normalises in Node as the native command', async (t) => {
  if (missing(t, [[haveBuild(), 'the built package (npm run build)'], [haveCorpus(), `a corpus at ${corpusDir}`],
    [haveNative(), 'the native jpegnorm (JPEGNORM_PROGRAM)']])) return;
  const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
    { cwd, encoding: 'utf8' });
  const tarball = join(work, npm(['pack', '--pack-destination', work], packageDir).trim().split('\n').pop());
  const listed = execFileSync('tar', ['tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(listed, ['package/README.md', 'package/dist/index.d.ts', 'package/dist/index.js',
    'package/dist/jpegnorm.mjs', 'package/dist/jpegnorm.wasm', 'package/package.json']);

  const app = join(work, 'app');
  mkdirSync(app);
  writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'app', private: true, type: 'module' }));
  npm(['install', '--offline', tarball], app);
  const photo = corpusFiles().find((p) => p.includes('/gps/'));
  writeFileSync(join(app, 'clean.mjs'), [
    "globalThis.fetch = () => { throw new Error('fetched'); };",
    "import { readFile, writeFile } from 'node:fs/promises';",
    "import { normalize } from 'jpegnorm';",
    'const { bytes } = await normalize(await readFile(process.argv[2]), { drop: ["private"] });',
    'await writeFile(process.argv[3], bytes);',
  ].join('\n'));
  const out = join(work, 'out.jpg');
  execFileSync(process.execPath, ['clean.mjs', photo, out], { cwd: app });
  const native = join(work, 'native.jpg');
  assert.equal(runNative(['--drop', 'private'], photo, native).status, 0);
  assert.ok(readFileSync(out).equals(readFileSync(native)));
});
