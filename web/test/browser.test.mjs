// The page in a real browser: Debian's Chromium, headless, driven by
// playwright-core, loading the built page (dist/site) from a static server on
// 127.0.0.1. Photos given to it download as the native command makes them;
// it asks nothing of any other origin and cannot; it works with the server
// gone, from its service worker.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, extname, join, normalize as normalizePath } from 'node:path';
import { after, before, test } from 'node:test';

import {
  corpusDir, corpusFiles, haveBuild, haveCorpus, haveNative, missing, packageDir, runNative,
} from './support.mjs';

const site = join(packageDir, 'dist', 'site');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
let playwright = null;
try {
  playwright = await import('playwright-core');
} catch {
  playwright = null;
}
const needs = () => [[haveBuild(), 'the built package and page (npm run build)'],
  [playwright, 'playwright-core (npm ci)'], [existsSync(chromiumPath), `Chromium at ${chromiumPath}`],
  [haveCorpus(), `a corpus at ${corpusDir}`], [haveNative(), 'the native jpegnorm (JPEGNORM_PROGRAM)']];

const work = mkdtempSync(join(tmpdir(), 'jpegnorm-page-'));
after(() => rmSync(work, { recursive: true, force: true }));

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

// A static server of `root`; `served` lists every path asked for.
function serve(root) {
  const served = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    served.push(path);
    const file = normalizePath(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (!file.startsWith(root) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ server, served, origin: `http://127.0.0.1:${server.address().port}` });
  }));
}

// The page's default choices are the command's `--drop private` (gps, serial and owner), and it
// proves every output.
const DEFAULT_ARGS = ['--verify', '--drop', 'gps,serial,owner'];

function nativeOutput(path, args) {
  const output = join(work, `native-${basename(path)}-${args.join('')}.jpg`);
  const run = runNative(args, path, output);
  return run.status === 0 ? readFileSync(output) : null;
}

// Entries of a zip as Python's zipfile reads them, after its CRC check.
function unzip(path) {
  const script = [
    'import sys, zipfile, json, base64',
    'z = zipfile.ZipFile(sys.argv[1])',
    'assert z.testzip() is None',
    'print(json.dumps({i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist()}))',
  ].join('\n');
  const entries = JSON.parse(execFileSync('python3', ['-c', script, path], { maxBuffer: 1 << 30 }));
  return new Map(Object.entries(entries).map(([name, data]) => [name, Buffer.from(data, 'base64')]));
}

let browser = null;
let local = null;
let context = null;
let page = null;
const requests = [];

before(async () => {
  if (needs().some(([present]) => !present)) return;
  local = await serve(site);
  browser = await playwright.chromium.launch({
    executablePath: chromiumPath,
    // Chromium's sandbox does not start as root (CI runs as root).
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
  context = await browser.newContext({ acceptDownloads: true, viewport: { width: 900, height: 1000 } });
  context.on('request', (request) => requests.push(request.url()));
  page = await context.newPage();
  await page.goto(`${local.origin}/`);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
});

after(async () => {
  await browser?.close();
  local?.server.close();
});

async function waitForAll() {
  await page.waitForFunction(() => {
    const text = document.getElementById('progress').textContent;
    return /photos cleaned|could not be read/.test(text) && !text.startsWith('Cleaning');
  }, null, { timeout: 120_000 });
}

async function clearList() {
  if (await page.locator('#clear').isEnabled()) await page.click('#clear');
}

test('every corpus photo picked downloads in one zip as the native command makes it', async (t) => {
  if (missing(t, needs())) return;
  await clearList();
  const files = corpusFiles();
  await page.setInputFiles('#file-input', files);
  await waitForAll();
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-all')]);
  assert.equal(download.suggestedFilename(), 'cleaned-photos.zip');
  const zipPath = join(work, 'all.zip');
  await download.saveAs(zipPath);
  const entries = unzip(zipPath);

  // Names repeat across the corpus folders: the zip numbers them in the order picked.
  const taken = new Map();
  let identical = 0;
  let refused = 0;
  for (const path of files) {
    const expected = nativeOutput(path, DEFAULT_ARGS);
    if (expected === null) {
      refused++;
      continue;
    }
    const name = basename(path);
    const seen = taken.get(name.toLowerCase()) ?? 0;
    taken.set(name.toLowerCase(), seen + 1);
    const dot = name.lastIndexOf('.');
    const entry = seen === 0 ? name : `${name.slice(0, dot)} (${seen + 1})${name.slice(dot)}`;
    assert.ok(entries.has(entry), `${path}: no entry ${entry} in the zip`);
    assert.ok(entries.get(entry).equals(expected), `${path}: bytes differ from the native output`);
    identical++;
  }
  assert.equal(entries.size, identical);
  const items = await page.locator('#results li').count();
  assert.equal(items, files.length);
  t.diagnostic(`${identical} photos byte-identical to the native command's, ${refused} refused by both`);
});

test('photos dropped on the page download one by one as the native command makes them', async (t) => {
  if (missing(t, needs())) return;
  await clearList();
  const picked = ['gps', 'makers', 'xmp', 'hdr', 'mobile'].flatMap((folder) =>
    corpusFiles().filter((p) => p.startsWith(join(corpusDir, folder) + '/')).slice(0, 1));
  assert.ok(picked.length >= 3);
  const dataTransfer = await page.evaluateHandle((files) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of files) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name, { type: 'image/jpeg' }));
    }
    return transfer;
  }, picked.map((path) => ({ name: basename(path), base64: readFileSync(path).toString('base64') })));
  await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer });
  await waitForAll();
  for (const path of picked) {
    const item = page.locator('#results li', { hasText: basename(path) });
    const [download] = await Promise.all([page.waitForEvent('download'),
      item.getByRole('link', { name: `Download ${basename(path)}` }).click()]);
    assert.equal(download.suggestedFilename(), basename(path));
    const saved = join(work, `one-${basename(path)}`);
    await download.saveAs(saved);
    assert.ok(readFileSync(saved).equals(nativeOutput(path, DEFAULT_ARGS)), path);
  }
  // What went is said in plain words: the GPS photo's location among it.
  const gpsItem = page.locator('#results li', { hasText: basename(picked[0]) });
  assert.match(await gpsItem.innerText(), /Removed: .*location \(GPS\)/);
  // Each was offered only once proved.
  for (const path of picked) {
    assert.match(await page.locator('#results li', { hasText: basename(path) }).innerText(),
      /Picture proved unchanged\./);
  }
});

test('a choice changed from the keyboard applies to every photo, as the command\'s kinds', async (t) => {
  if (missing(t, needs())) return;
  await clearList();
  const path = corpusFiles().find((p) => p.startsWith(join(corpusDir, 'gps') + '/'));
  await page.setInputFiles('#file-input', [path]);
  await waitForAll();
  // Every control has a name a screen reader says.
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, button, a')]
    .filter((el) => (el.labels?.length ?? 0) === 0 && (el.getAttribute('aria-label') ?? el.textContent).trim() === '')
    .map((el) => el.outerHTML));
  assert.deepEqual(unnamed, []);
  // Keep the location and the thumbnail: Space on each focused checkbox.
  for (const id of ['kind-gps', 'kind-thumbnail']) {
    await page.focus(`#${id}`);
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked(`#${id}`), false);
  }
  await waitForAll();
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.getByRole('link', { name: `Download ${basename(path)}` }).click()]);
  const saved = join(work, 'kept.jpg');
  await download.saveAs(saved);
  const expected = nativeOutput(path, ['--verify', '--drop', 'serial,owner', '--keep', 'thumbnail']);
  assert.ok(readFileSync(saved).equals(expected));
  assert.ok(!expected.equals(nativeOutput(path, DEFAULT_ARGS)), 'the choice changes this photo');
  assert.doesNotMatch(await page.locator('#results li').innerText(), /location/);
  for (const id of ['kind-gps', 'kind-thumbnail']) await page.check(`#${id}`);
  await waitForAll();
});

test('a file that is not a JPEG gets a clear message and no download', async (t) => {
  if (missing(t, needs())) return;
  await clearList();
  const text = join(work, 'notes.jpg');
  writeFileSync(text, 'shopping list: milk, eggs\n');
  await page.setInputFiles('#file-input', [text]);
  await waitForAll();
  const item = page.locator('#results li', { hasText: 'notes.jpg' });
  assert.match(await item.innerText(), /Not a JPEG photo this tool can read \(SOI not found!\)\. Nothing was changed\./);
  assert.equal(await item.getByRole('link').count(), 0);
  assert.equal(await page.locator('#download-all').isDisabled(), true);
});

test('the page cannot connect off its origin, and asked nothing of any other', async (t) => {
  if (missing(t, needs())) return;
  const other = await serve(work);
  try {
    const outcome = await page.evaluate(async (url) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      let fetched;
      try {
        await fetch(url);
        fetched = 'fetched';
      } catch {
        fetched = 'refused';
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { fetched, violations };
    }, `${other.origin}/anything`);
    assert.deepEqual(outcome, { fetched: 'refused', violations: ['connect-src'] });
    assert.deepEqual(other.served, []);
  } finally {
    other.server.close();
  }
  const elsewhere = requests.filter((url) => !url.startsWith(`${local.origin}/`) &&
    !url.startsWith('blob:') && !url.startsWith('data:'));
  assert.deepEqual(elsewhere, []);
  assert.ok(local.served.includes('/jpegnorm/jpegnorm.wasm'));
});

test('a screenshot for the README, at desktop and phone width', async (t) => {
  if (missing(t, needs())) return;
  await clearList();
  const picked = ['gps', 'makers', 'orientation'].flatMap((folder) =>
    corpusFiles().filter((p) => p.startsWith(join(corpusDir, folder) + '/')).slice(0, 2));
  const text = join(work, 'holiday-notes.jpg');
  writeFileSync(text, 'not a photo\n');
  await page.setInputFiles('#file-input', [...picked, text]);
  await waitForAll();
  const shots = process.env.JPEGNORM_SCREENSHOT_DIR || join(packageDir, 'dist');
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, 'page.png'), fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  // At phone width nothing is wider than the screen.
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await page.screenshot({ path: join(shots, 'page-phone.png'), fullPage: true });
  await page.setViewportSize({ width: 900, height: 1000 });
  t.diagnostic(`screenshots in ${shots}`);
});

test('with the server gone the page still loads and cleans, from its service worker', async (t) => {
  if (missing(t, needs())) return;
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
  });
  // Controlled only after a load under the worker.
  await page.reload();
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  local.server.close();
  local.server.closeAllConnections();
  await page.reload();
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  const path = corpusFiles().find((p) => p.startsWith(join(corpusDir, 'gps') + '/'));
  await page.setInputFiles('#file-input', [path]);
  await waitForAll();
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.getByRole('link', { name: `Download ${basename(path)}` }).click()]);
  const saved = join(work, 'offline.jpg');
  await download.saveAs(saved);
  assert.ok(readFileSync(saved).equals(nativeOutput(path, DEFAULT_ARGS)));
});
