// The package's calls against the native command: on every corpus file, for
// each choice of kinds, the same status, the same output bytes, the same
// dropped report and the same messages.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { after, test } from 'node:test';

import {
  corpusDir, corpusFiles, haveBuild, haveCorpus, haveNative, missing, runNative,
} from './support.mjs';

const api = haveBuild() ? await import('../dist/index.js') : null;
const work = mkdtempSync(join(tmpdir(), 'jpegnorm-web-'));
after(() => rmSync(work, { recursive: true, force: true }));

const choices = [
  { name: 'default', args: [], options: {} },
  { name: 'drop private', args: ['--drop', 'private'], options: { drop: ['private'] } },
  {
    name: 'keep all, drop gps and makernote',
    args: ['--keep', 'xmp,iptc,comment,thumbnail,app', '--drop', 'gps,makernote'],
    options: { keep: ['xmp', 'iptc', 'comment', 'thumbnail', 'app'], drop: 'gps,makernote' },
  },
  { name: 'verify', args: ['--verify', '--drop', 'private'], options: { verify: true, drop: ['private'] } },
];

// The library words a line as the command does, but as "warning: ..." where
// the command's report names the file instead.
const linesOf = (messages, kind) => messages.filter((m) => m.kind === kind)
  .map((m) => m.text.trimEnd().replace(/^warning: /, ''));
const nativeLines = (lines, path) => lines.map((l) => l.trimEnd().replace(`${path}: `, ''));

for (const choice of choices) {
  test(`every corpus file as the native command makes it (${choice.name})`, async (t) => {
    if (missing(t, [[api, 'the built package (npm run build)'], [haveCorpus(), `a corpus at ${corpusDir}`],
      [haveNative(), 'the native jpegnorm (JPEGNORM_PROGRAM)']])) return;
    let identical = 0;
    for (const [index, path] of corpusFiles().entries()) {
      const name = relative(corpusDir, path);
      const output = join(work, `${index}.jpg`);
      const native = runNative(choice.args, path, output);
      const input = readFileSync(path);
      let made;
      try {
        made = await api.normalize(input, choice.options);
      } catch (error) {
        assert.ok(error instanceof api.JpegnormError, `${name}: ${error}`);
        assert.notEqual(native.status, 0, `${name}: refused here, written natively: ${error.message}`);
        assert.equal(error.status, native.status, name);
        assert.deepEqual(error.message.split('\n'), nativeLines(native.report.errors, path), name);
        continue;
      }
      assert.equal(native.status, 0, `${name}: written here, refused natively: ${native.stderr}`);
      assert.ok(Buffer.from(made.bytes).equals(readFileSync(output)), `${name}: bytes differ`);
      assert.deepEqual(made.dropped, native.report.dropped, name);
      assert.equal(made.thumbnailBytes, native.report.thumbnail_bytes, name);
      if (choice.options.verify) {
        assert.equal(native.report.verified, true, name);
        assert.equal(made.verification.verdict, 'verified', name);
        assert.equal(made.verification.proof, native.report.proof, name);
        assert.ok(made.verification.images >= 1, name);
      } else {
        assert.equal(made.verification.verdict, 'not-asked', name);
      }
      assert.deepEqual(linesOf(made.messages, 'warning'), nativeLines(native.report.warnings, path), name);
      // A second run changes nothing, and says so to check.
      assert.equal((await api.check(made.bytes, choice.options)).normalized, true, name);
      identical++;
    }
    t.diagnostic(`${identical} outputs byte-identical to the native command's`);
    assert.ok(identical > 0);
  });
}

test('check answers as the native --check does', async (t) => {
  if (missing(t, [[api, 'the built package (npm run build)'], [haveCorpus(), `a corpus at ${corpusDir}`],
    [haveNative(), 'the native jpegnorm (JPEGNORM_PROGRAM)']])) return;
  const { spawnSync } = await import('node:child_process');
  const { nativeProgram } = await import('./support.mjs');
  let changing = 0;
  for (const path of corpusFiles()) {
    const native = spawnSync(nativeProgram, ['--check', '-q', path]);
    let answer;
    try {
      answer = await api.check(readFileSync(path));
    } catch (error) {
      assert.equal(error.status, native.status, path);
      continue;
    }
    assert.equal(native.status, answer.normalized ? 0 : 4, path);
    if (!answer.normalized) changing++;
  }
  assert.ok(changing > 0);
});

test('a refused input rejects with the tool\'s message and status', async (t) => {
  if (missing(t, [[api, 'the built package (npm run build)'],
    [haveNative(), 'the native jpegnorm (JPEGNORM_PROGRAM)']])) return;
  const cases = [
    { name: 'not a JPEG', bytes: new TextEncoder().encode('GIF89a not a JPEG') },
    { name: 'empty', bytes: new Uint8Array(0) },
    { name: 'APP1 cut inside its length', bytes: new Uint8Array([0xff, 0xd8, 0xff, 0xe1, 0x00, 0x10]) },
    { name: 'SOF0 without its header', bytes: new Uint8Array([0xff, 0xd8, 0xff, 0xc0]) },
  ];
  for (const c of cases) {
    const path = join(work, 'refused.jpg');
    writeFileSync(path, c.bytes);
    const native = runNative([], path, join(work, 'refused-out.jpg'));
    assert.equal(native.status, api.Status.Rejected, c.name);
    await assert.rejects(api.normalize(c.bytes), (error) => {
      assert.ok(error instanceof api.JpegnormError && error instanceof Error, c.name);
      assert.equal(error.status, native.status, c.name);
      assert.deepEqual(error.message.split('\n'), nativeLines(native.report.errors, path), c.name);
      assert.deepEqual(error.message.split('\n'), linesOf(error.messages, 'error'), c.name);
      return true;
    });
    await assert.rejects(api.check(c.bytes), { status: native.status });
  }
});

test('the kind names are the ones the core takes', async (t) => {
  if (missing(t, [[api, 'the built package (npm run build)']])) return;
  // The core names its kinds when it refuses one: the exported lists must be those names.
  const kindsIn = (message) => message.match(/\(kinds: (.*)\)$/)[1].split(', ');
  const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xd9]);
  await assert.rejects(api.normalize(jpeg, { keep: ['nothing'] }), (error) => {
    assert.equal(error.status, 1);
    assert.match(error.message, /^unknown kind 'nothing'/);
    assert.deepEqual(kindsIn(error.message), [...api.KEEP_KINDS]);
    return true;
  });
  await assert.rejects(api.normalize(jpeg, { drop: 'gps,' }), (error) => {
    assert.match(error.message, /^empty kind/);
    assert.deepEqual(kindsIn(error.message), [...api.DROP_KINDS]);
    return true;
  });
  await assert.rejects(api.normalize(jpeg, { drop: 7 }), TypeError);
  await assert.rejects(api.normalize('not bytes'), TypeError);
});

test('verify proves by structure here, and refuses the decoded pixels with the reason', async (t) => {
  if (missing(t, [[api, 'the built package (npm run build)'], [haveCorpus(), `a corpus at ${corpusDir}`]])) return;
  const input = readFileSync(corpusFiles().find((p) => p.endsWith('Canon_40D.jpg')));
  assert.equal(await api.verifyAvailable(), true);
  assert.equal(await api.verifyAvailable('structure'), true);
  assert.equal(await api.verifyAvailable('pixels'), false);
  const proved = await api.normalize(input, { verify: 'structure' });
  assert.deepEqual(proved.verification, { verdict: 'verified', images: 1, proof: 'structure' });
  assert.deepEqual(proved.bytes, (await api.normalize(input)).bytes);
  await assert.rejects(api.normalize(input, { verify: 'pixels' }), (error) => {
    assert.equal(error.status, api.Status.NotVerifiable);
    assert.match(error.message, /^not verifiable: /);
    return true;
  });
  await assert.rejects(api.normalize(input, { verify: 'maybe' }), TypeError);
});

test('inputs of every kind of byte view give the same output', async (t) => {
  if (missing(t, [[api, 'the built package (npm run build)'], [haveCorpus(), `a corpus at ${corpusDir}`]])) return;
  const file = readFileSync(corpusFiles().find((p) => p.endsWith('Canon_40D.jpg')));
  const plain = (await api.normalize(new Uint8Array(file))).bytes;
  // A view into the middle of a larger buffer must be read from its own offset.
  const padded = new Uint8Array(file.length + 24);
  padded.set(file, 16);
  const shared = new Uint8Array(new SharedArrayBuffer(file.length));
  shared.set(file);
  const views = [file.buffer.slice(file.byteOffset, file.byteOffset + file.length), shared.buffer,
    new DataView(padded.buffer, 16, file.length), padded.subarray(16, 16 + file.length)];
  for (const view of views) {
    assert.deepEqual((await api.normalize(view)).bytes, plain);
  }
});
