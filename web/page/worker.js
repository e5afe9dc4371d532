// Normalises the page's photos off its main thread, one at a time as the
// page hands them out, so that a folder of large photos neither freezes the
// page nor is held in memory at once. Each result carries the output's
// CRC-32 for the zip.
import { normalize, version } from './jpegnorm/index.js';
import { crc32 } from './zip.js';

async function runOne({ id, generation, file, options }) {
  try {
    const input = new Uint8Array(await file.arrayBuffer());
    const made = await normalize(input, options);
    const out = made.bytes;
    self.postMessage({
      type: 'done', id, generation, ok: true, bytes: out.buffer, crc: crc32(out),
      sizeIn: input.length, dropped: made.dropped, verification: made.verification,
      warnings: made.messages.filter((m) => m.kind === 'warning').map((m) => m.text.trim()),
    }, [out.buffer]);
  } catch (error) {
    self.postMessage({
      type: 'done', id, generation, ok: false, status: error.status ?? null,
      error: String(error.message ?? error),
    });
  }
}

self.onmessage = async ({ data }) => {
  if (data.type === 'hello') {
    self.postMessage({ type: 'hello', version: await version() });
  } else if (data.type === 'normalize') {
    await runOne(data);
  }
};
