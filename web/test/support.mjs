// What the package's tests share: where the corpus, the native tool and the
// built package are, and how a test that lacks one of them skips (failing
// instead in CI, where everything must be there).
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const packageDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = resolve(packageDir, '..');
export const inCI = process.env.CI === 'true';

// The folder of camera files: JPEGNORM_CORPUS_DIR, or ../shared/corpus beside the repository.
export const corpusDir = resolve(process.env.JPEGNORM_CORPUS_DIR || join(repoDir, '..', 'shared', 'corpus'));

// The native command the outputs are compared with: JPEGNORM_PROGRAM, or the
// one scripts/test.sh builds.
export const nativeProgram = resolve(process.env.JPEGNORM_PROGRAM || join(repoDir, 'build', 'jpegnorm'));

// Why a test cannot run here, or null. In CI a missing piece fails the test.
export function missing(t, what) {
  const absent = what.filter(([present]) => !present).map(([, name]) => name);
  if (absent.length === 0) return false;
  const reason = `needs ${absent.join(', ')}`;
  if (inCI) throw new Error(`${reason} (missing in CI)`);
  t.skip(reason);
  return true;
}

export const haveCorpus = () => existsSync(corpusDir) && corpusFiles().length > 0;
export const haveNative = () => existsSync(nativeProgram);
export const haveBuild = () => existsSync(join(packageDir, 'dist', 'jpegnorm.wasm'));

// Every file of the corpus that is not a README, sorted by path.
export function corpusFiles() {
  if (!existsSync(corpusDir)) return [];
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (!/^readme/i.test(name)) files.push(path);
    }
  };
  walk(corpusDir);
  return files;
}

// The native command on one file into `output`, with --json: its status and
// its report.
export function runNative(args, input, output) {
  const run = spawnSync(nativeProgram, ['--json', ...args, input, output], { encoding: 'utf8' });
  const line = run.stdout.trim().split('\n').pop();
  return { status: run.status, report: line ? JSON.parse(line) : null, stderr: run.stderr };
}
