// jpegnorm in JavaScript: the core's byte calls, compiled to WebAssembly
// (jpegnorm.wasm beside this file), for pages, workers, bundlers and Node.
// The module is loaded on the first call, once.
import createJpegnormCore from './jpegnorm.mjs';

/** The kinds `keep` takes: normalising drops them unless kept. */
export const KEEP_KINDS = Object.freeze(['xmp', 'iptc', 'comment', 'thumbnail', 'app', 'rights']);
/**
 * The kinds `drop` takes: normalising keeps them unless dropped ("private" is gps, serial and
 * owner, the creator's name too unless "rights" is kept; "all" keeps only what showing the
 * picture needs).
 */
export const DROP_KINDS = Object.freeze(['gps', 'makernote', 'serial', 'owner', 'private', 'all']);

/** The statuses of a call: the command's exit statuses. */
export const Status = Object.freeze({
  Ok: 0,
  Unreadable: 1,
  Rejected: 2,
  NotWritten: 3,
  PictureChanged: 5,
  NotVerifiable: 6,
});

const MESSAGE_KINDS = ['info', 'error', 'warning'];
const VERDICTS = ['not-asked', 'verified', 'changed', 'not-verifiable'];
const PROOFS = ['structure', 'pixels'];

// The core's number for a `verify` option: 0 none, 1 the structural proof, 2 the pixels.
function proofNumber(verify) {
  if (verify === undefined || verify === false) return 0;
  if (verify === true || verify === 'structure') return 1;
  if (verify === 'pixels') return 2;
  throw new TypeError("jpegnorm: verify must be true, false, 'structure' or 'pixels'");
}

/** A call the tool refused: its message and exit status. */
export class JpegnormError extends Error {
  constructor(message, status, messages = []) {
    super(message);
    this.name = 'JpegnormError';
    this.status = status;
    this.messages = messages;
  }
}

const defaultWasm = new URL('./jpegnorm.wasm', import.meta.url);
let wasmSource = null;
let corePromise = null;

function inNode() {
  return typeof process === 'object' && typeof process.versions?.node === 'string';
}

async function wasmBytesFromFile(url) {
  const fs = 'node:fs/promises';
  const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ fs);
  return readFile(url);
}

async function instantiate(imports) {
  const source = wasmSource ?? defaultWasm;
  if (!(source instanceof URL) && typeof source !== 'string') {
    return WebAssembly.instantiate(source, imports);
  }
  const url = new URL(source, defaultWasm);
  if (url.protocol === 'file:' && inNode()) {
    return WebAssembly.instantiate(await wasmBytesFromFile(url), imports);
  }
  const response = await fetch(url, { credentials: 'same-origin' });
  if (!response.ok) {
    throw new Error(`jpegnorm: cannot load ${url}: HTTP ${response.status}`);
  }
  const type = response.headers.get('content-type') ?? '';
  if (typeof WebAssembly.instantiateStreaming === 'function' && type.startsWith('application/wasm')) {
    return WebAssembly.instantiateStreaming(response, imports);
  }
  return WebAssembly.instantiate(await response.arrayBuffer(), imports);
}

function loadCore() {
  if (corePromise === null) {
    corePromise = new Promise((resolve, reject) => {
      createJpegnormCore({
        instantiateWasm(imports, receive) {
          instantiate(imports).then((made) => receive(made.instance, made.module), reject);
          return {};
        },
      }).then(resolve, reject);
    });
    corePromise.catch(() => {
      corePromise = null;
    });
  }
  return corePromise;
}

/**
 * Loads the module now rather than on the first call; `wasm` names another
 * place for jpegnorm.wasm (a URL) or gives its bytes.
 */
export async function init(wasm) {
  if (wasm !== undefined) {
    if (corePromise !== null) {
      throw new Error('jpegnorm: init(wasm) must come before the first call');
    }
    wasmSource = wasm;
  }
  await loadCore();
}

function inputBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (typeof SharedArrayBuffer === 'function' && bytes instanceof SharedArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('jpegnorm: the input must be a Uint8Array, an ArrayBuffer or another view of bytes');
}

function kindList(kinds, option) {
  if (kinds === undefined || kinds === null) return '';
  if (typeof kinds === 'string') return kinds;
  if (Array.isArray(kinds)) return kinds.join(',');
  throw new TypeError(`jpegnorm: ${option} must be an array of kind names or a comma list`);
}

// A C string in the module's memory; freed by the caller.
function cString(core, text) {
  const size = core.lengthBytesUTF8(text) + 1;
  const at = core._malloc(size);
  if (at === 0) throw new JpegnormError('out of memory', Status.Unreadable);
  core.stringToUTF8(text, at, size);
  return at;
}

function messagesOf(core, outcome) {
  const messages = [];
  const count = core._jn_message_count(outcome) >>> 0;
  for (let i = 0; i < count; i++) {
    messages.push({
      kind: MESSAGE_KINDS[core._jn_message_kind(outcome, i)] ?? 'info',
      text: core.UTF8ToString(core._jn_message_text(outcome, i)),
    });
  }
  return messages;
}

function droppedOf(core, outcome) {
  const dropped = [];
  const count = core._jn_dropped_count(outcome) >>> 0;
  for (let i = 0; i < count; i++) {
    const entry = {
      kind: core.UTF8ToString(core._jn_dropped_kind(outcome, i)),
      name: core.UTF8ToString(core._jn_dropped_name(outcome, i)),
      count: core._jn_dropped_times(outcome, i) >>> 0,
      bytes: core._jn_dropped_bytes(outcome, i) >>> 0,
    };
    const block = core.UTF8ToString(core._jn_dropped_block(outcome, i));
    if (block !== '') {
      entry.image = core._jn_dropped_image(outcome, i) >>> 0;
      entry.block = block;
    }
    dropped.push(entry);
  }
  return dropped;
}

function refusal(status, messages) {
  const errors = messages.filter((m) => m.kind === 'error').map((m) => m.text.trimEnd());
  const text = errors.length > 0 ? errors.join('\n') : `jpegnorm: failed with status ${status}`;
  return new JpegnormError(text, status, messages);
}

// One call of the core on `bytes`: the outcome's fields read by `read`
// before it is freed.
async function call(bytes, options, check, read) {
  const input = inputBytes(bytes);
  const keep = kindList(options?.keep, 'keep');
  const drop = kindList(options?.drop, 'drop');
  const verify = proofNumber(options?.verify);
  const core = await loadCore();
  const held = [];
  try {
    const at = core._malloc(Math.max(input.length, 1));
    if (at === 0) throw new JpegnormError('out of memory', Status.Unreadable);
    held.push(at);
    core.HEAPU8.set(input, at);
    const keepAt = cString(core, keep);
    held.push(keepAt);
    const dropAt = cString(core, drop);
    held.push(dropAt);
    const outcome = core._jn_run(at, input.length, keepAt, dropAt, verify, check ? 1 : 0);
    if (outcome === 0) throw new JpegnormError('out of memory', Status.Unreadable);
    try {
      const status = core._jn_status(outcome);
      const messages = messagesOf(core, outcome);
      if (status !== Status.Ok) throw refusal(status, messages);
      return read(core, outcome, status, messages);
    } finally {
      core._jn_free(outcome);
    }
  } finally {
    for (const at of held) core._free(at);
  }
}

/**
 * Normalises the bytes of a whole JPEG file. Resolves with the output and
 * what was dropped; rejects with a JpegnormError (its message and status the
 * tool's) when the input is refused.
 */
export function normalize(bytes, options = {}) {
  return call(bytes, options, false, (core, outcome, status, messages) => {
    const at = core._jn_output(outcome) >>> 0;
    const size = core._jn_output_size(outcome) >>> 0;
    return {
      bytes: core.HEAPU8.slice(at, at + size),
      dropped: droppedOf(core, outcome),
      thumbnailBytes: core._jn_thumbnail_bytes(outcome) >>> 0,
      messages,
      status,
      verification: {
        verdict: VERDICTS[core._jn_verdict(outcome)] ?? 'not-asked',
        images: core._jn_verified_images(outcome) >>> 0,
        proof: PROOFS[core._jn_verified_proof(outcome)] ?? 'structure',
      },
    };
  });
}

/** Whether the bytes are in normalised form already (what --check answers). */
export function check(bytes, options = {}) {
  return call(bytes, options, true, (core, outcome, status, messages) => ({
    normalized: core._jn_normalized(outcome) === 1,
    messages,
    status,
  }));
}

/**
 * Whether the proof `verify` names can be made here: the structural proof
 * (the default) always; 'pixels' needs a decoder, which this build has not.
 */
export async function verifyAvailable(proof = 'structure') {
  const number = proofNumber(proof);
  const core = await loadCore();
  return number !== 0 && core._jn_verify_available(number) === 1;
}

/** The version of the core, "1.0.0". */
export async function version() {
  const core = await loadCore();
  return core.UTF8ToString(core._jn_version());
}
