// The TypeScript declarations against the module: tsc accepts a program
// written to them (test/usage.ts, which also checks that wrong calls are
// refused), and they declare exactly what the module exports.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { haveBuild, missing, packageDir } from './support.mjs';

const tsc = join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');

test('a program written to the declarations type-checks', (t) => {
  if (missing(t, [[haveBuild(), 'the built package (npm run build)'], [existsSync(tsc), 'typescript (npm ci)']])) return;
  const run = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--target', 'es2022',
    '--module', 'nodenext', '--moduleResolution', 'nodenext', join(packageDir, 'test', 'usage.ts')],
  { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('the declarations name every export of the module, and nothing else', async (t) => {
  if (missing(t, [[haveBuild(), 'the built package (npm run build)']])) return;
  const declared = [...readFileSync(join(packageDir, 'dist', 'index.d.ts'), 'utf8')
    .matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map((m) => m[1]).sort();
  const exported = Object.keys(await import('../dist/index.js')).sort();
  assert.deepEqual(declared, exported);
});
