#!/usr/bin/env bash
# Builds the WebAssembly core, its npm package and the page (scripts/build-wasm.sh),
# then runs the package's tests (web/test: the calls against the native
# command, the page in headless Chromium). JPEGNORM_PROGRAM names the native
# jpegnorm the outputs are compared with (default: build/jpegnorm, which
# scripts/test.sh builds first). Outside CI it skips, in one line, when
# emscripten, Node, npm or Chromium is missing; in CI (CI=true) that fails.
set -euo pipefail
cd "$(dirname "$0")/.."

absent=()
for program in emcc node npm chromium; do
  command -v "$program" >/dev/null || absent+=("$program")
done
if [ ${#absent[@]} -gt 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "test-web.sh: missing ${absent[*]} (scripts/packages.txt installs them)" >&2
    exit 1
  fi
  echo "test-web.sh: skipped, no ${absent[*]} (Debian: emscripten nodejs npm chromium)" >&2
  exit 0
fi

# The browser driver, from the committed lock file.
if [ ! -d web/node_modules/playwright-core ]; then
  (cd web && npm ci --ignore-scripts --no-audit --no-fund)
fi

scripts/build-wasm.sh
export JPEGNORM_PROGRAM=${JPEGNORM_PROGRAM:-$PWD/build/jpegnorm}
(cd web && npm test)
