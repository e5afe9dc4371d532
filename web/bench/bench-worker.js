// Times normalize in a worker, as the page runs it: `runs` calls on the same
// bytes after one to load the module; posts each call's milliseconds.
import { normalize } from './jpegnorm/index.js';

self.onmessage = async ({ data: { bytes, runs } }) => {
  const input = new Uint8Array(bytes);
  await normalize(input);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await normalize(input);
    times.push(performance.now() - start);
  }
  self.postMessage(times);
};
