#!/usr/bin/env bash
# Builds the WebAssembly module of the core and the npm package around it
# (web/dist), then the static page (web/dist/site), with Debian's emscripten.
# BUILD_DIR names the CMake build folder (default: build-wasm). In CI
# (CI=true) every warning is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-wasm}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=OFF
if [ "${CI:-}" = true ]; then werror=ON; fi

# Debian's emscripten finds its JavaScript parser (acorn) only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# A core that reads XML with expat gets it compiled from Debian's source of
# the installed version, fetched into the build folder (never committed).
libraries=()
if grep -rqs --include='*.cpp' --include='*.h' '#include <expat.h>' src; then
  expat=$(scripts/fetch-debian-source.sh expat libexpat1-dev "$build/sources")
  libraries+=(-DJPEGNORM_EXPAT_SOURCE_DIR="$expat")
fi
emcmake cmake -S web/wasm -B "$build" -DJPEGNORM_WERROR=$werror "${libraries[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

dist=web/dist
rm -rf "$dist"
mkdir -p "$dist/site/jpegnorm"
cp web/src/index.js web/src/index.d.ts "$build/jpegnorm.mjs" "$build/jpegnorm.wasm" "$dist/"
cp web/page/* "$dist/site/"
cp "$dist/index.js" "$dist/jpegnorm.mjs" "$dist/jpegnorm.wasm" "$dist/site/jpegnorm/"
# The service worker's cache is named after the files it caches.
stamp=$(cd "$dist/site" && find . -type f ! -name sw.js -print0 | sort -z | xargs -0 cat | sha256sum | cut -c1-16)
sed -i "s/@BUILD@/$stamp/" "$dist/site/sw.js"
echo "build-wasm.sh: $dist (package) and $dist/site (page)"
