// Timings of the WebAssembly build in headless Chromium against the native
// command: one large photo (made here: a 12-megapixel JPEG with a camera's
// EXIF, GPS and thumbnail), and the page cleaning a folder of 200 of them.
// Needs the built package (npm run build), cjpeg and exiftool, Chromium and
// the native jpegnorm (JPEGNORM_PROGRAM). Prints the figures; writes nothing
// outside a temporary folder.
//   node bench/bench.mjs [photos=200]
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { chromium } from 'playwright-core';

import { corpusDir, nativeProgram, packageDir } from '../test/support.mjs';

const photos = Number(process.argv[2] ?? 200);
const work = mkdtempSync(join(tmpdir(), 'jpegnorm-bench-'));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// A smooth gradient under noise: about 7.5 MB at quality 90.
function makePhoto(path) {
  const width = 4000;
  const height = 3000;
  const pixels = Buffer.alloc(width * height * 3);
  let seed = 12345;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const noise = (seed >>> 24) & 63;
      const i = (y * width + x) * 3;
      pixels[i] = ((x * 255) / width + noise) & 255;
      pixels[i + 1] = ((y * 255) / height + noise) & 255;
      pixels[i + 2] = (((x + y) * 128) / width + noise) & 255;
    }
  }
  const ppm = join(work, 'photo.ppm');
  writeFileSync(ppm, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]));
  writeFileSync(path, execFileSync('cjpeg', ['-quality', '90', ppm], { maxBuffer: 1 << 28 }));
  execFileSync('exiftool', ['-q', '-overwrite_original', '-TagsFromFile', join(corpusDir, 'gps', 'DSCN0010.jpg'),
    '-all:all', path]);
}

function timeNative(args, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const run = spawnSync(nativeProgram, args);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (run.status !== 0) throw new Error(`native: ${run.stderr}`);
  }
  return median(times);
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.wasm': 'application/wasm', '.css': 'text/css', '.svg': 'image/svg+xml' };
function serve(roots) {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    for (const root of roots) {
      try {
        const body = readFileSync(join(root, path.endsWith('/') ? `${path}index.html` : path));
        response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'text/html' });
        response.end(body);
        return;
      } catch {
        // the next root
      }
    }
    response.writeHead(404).end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

try {
  const dist = join(packageDir, 'dist');
  for (const file of ['jpegnorm.wasm', 'jpegnorm.mjs', 'index.js']) {
    const bytes = readFileSync(join(dist, file));
    console.log(`${file}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzipped`);
  }

  const photo = join(work, 'photo.jpg');
  makePhoto(photo);
  const size = statSync(photo).size;
  const nativeOne = timeNative([photo, join(work, 'out.jpg')], 21);

  const { server, origin } = await serve([join(dist, 'site'), join(packageDir, 'bench')]);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [] });
  const page = await browser.newPage();
  await page.goto(`${origin}/`);
  const times = await page.evaluate(async ({ base64 }) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)).buffer;
    const worker = new Worker('/bench-worker.js', { type: 'module' });
    return new Promise((resolve) => {
      worker.onmessage = ({ data }) => resolve(data);
      worker.postMessage({ bytes, runs: 21 }, [bytes]);
    });
  }, { base64: readFileSync(photo).toString('base64') });
  const wasmOne = median(times);
  console.log(`one photo of ${(size / 1e6).toFixed(2)} MB: Chromium ${wasmOne.toFixed(1)} ms (in its worker),` +
    ` native command ${nativeOne.toFixed(1)} ms: ${(wasmOne / nativeOne).toFixed(2)}x`);

  // The folder: the page, as a user drives it, and the native batch.
  const folder = join(work, 'folder');
  mkdirSync(folder);
  const paths = [];
  for (let i = 0; i < photos; i++) {
    const path = join(folder, `IMG_${String(i).padStart(4, '0')}.jpg`);
    copyFileSync(photo, path);
    paths.push(path);
  }
  // The main thread's longest stall while the page works: its frames' gaps.
  await page.evaluate(() => {
    window.longestGap = 0;
    let last = performance.now();
    const tick = (now) => {
      window.longestGap = Math.max(window.longestGap, now - last);
      last = now;
      window.ticking = requestAnimationFrame(tick);
    };
    window.ticking = requestAnimationFrame(tick);
  });
  // From the photos' arrival in the page (the input's change) to the last
  // result shown: the browser driver's own handing over of the files is left out.
  await page.evaluate(() => {
    document.getElementById('file-input').addEventListener('change', () => {
      window.started = performance.now();
    });
    new MutationObserver(() => {
      const text = document.getElementById('progress').textContent;
      if (/photos cleaned/.test(text) && !text.startsWith('Cleaning')) window.ended = performance.now();
    }).observe(document.getElementById('progress'), { childList: true, characterData: true, subtree: true });
  });
  await page.setInputFiles('#file-input', paths);
  await page.waitForFunction(() => window.ended !== undefined, null, { timeout: 600_000 });
  const pageFolder = await page.evaluate(() => window.ended - window.started);
  const gap = await page.evaluate(() => window.longestGap);
  await browser.close();
  server.close();

  const out = join(work, 'out');
  const nativeFolder = timeNative(['-r', '-o', out, folder], 3);
  const nativeSerial = timeNative(['-r', '-j', '1', '-o', out, folder], 3);
  console.log(`${photos} photos in the page: ${(pageFolder / 1000).toFixed(1)} s (longest frame gap` +
    ` ${gap.toFixed(0)} ms); native batch ${(nativeFolder / 1000).toFixed(2)} s on every core` +
    ` (${(pageFolder / nativeFolder).toFixed(1)}x), ${(nativeSerial / 1000).toFixed(2)} s with -j 1` +
    ` (${(pageFolder / nativeSerial).toFixed(1)}x)`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
