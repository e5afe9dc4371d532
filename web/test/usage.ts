// A program written against the package's types: tsc must accept it as it
// stands (types.test.mjs), and reject the lines marked @ts-expect-error.
import {
  DROP_KINDS, JpegnormError, KEEP_KINDS, Status, check, init, normalize, verifyAvailable, version,
  type CheckResult, type DropKind, type KeepKind, type NormalizeResult,
} from '../dist/index.js';

export async function clean(bytes: Uint8Array): Promise<Uint8Array> {
  await init();
  const made: NormalizeResult = await normalize(bytes, { drop: ['private'], keep: ['xmp'] });
  const gone: string[] = made.dropped.map((d) => `${d.kind} ${d.count} ${d.bytes}`);
  const warned: string[] = made.messages.filter((m) => m.kind === 'warning').map((m) => m.text);
  const proved: boolean = made.verification.verdict === 'verified' && made.verification.proof === 'structure';
  const answer: CheckResult = await check(made.bytes.buffer);
  const kinds: readonly (KeepKind | DropKind)[] = [...KEEP_KINDS, ...DROP_KINDS];
  const v: string = await version();
  const available: boolean = (await verifyAvailable()) && !(await verifyAvailable('pixels'));
  void [gone, warned, proved, answer.normalized, kinds, v, available, made.thumbnailBytes];
  try {
    await normalize(bytes, { drop: 'gps,serial', verify: true });
  } catch (error) {
    if (error instanceof JpegnormError && error.status === Status.Rejected) return bytes;
  }
  // @ts-expect-error: not a kind
  await normalize(bytes, { keep: ['gps'] });
  // @ts-expect-error: no such proof
  await normalize(bytes, { verify: 'canvas' });
  // @ts-expect-error: a number is no input
  await normalize(42);
  return made.bytes;
}
