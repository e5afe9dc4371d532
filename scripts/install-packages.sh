#!/usr/bin/env bash
# Makes sure every Debian package of scripts/packages.txt is installed. As root,
# or with sudo that needs no password, it installs the missing ones
# (apt-get update, apt-get install -y); otherwise it names them and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' scripts/packages.txt | grep -v '^$')

if ! command -v dpkg-query >/dev/null; then
    echo "install-packages.sh: not a Debian system (no dpkg-query); make sure these are installed:" >&2
    echo "  ${packages[*]}" >&2
    exit 0
fi

# Names that installed packages provide count as installed (a nodejs that
# bundles npm provides npm, and conflicts with Debian's).
mapfile -t provided < <(dpkg-query -W -f='${Status}|${Provides}\n' 2>/dev/null |
    sed -n 's/^install ok installed|//p' | tr ',' '\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g' |
    grep -v '^$' || true)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ] && ! printf '%s\n' "${provided[@]}" | grep -qx "$package"; then
        missing+=("$package")
    fi
done
# Packages whose Debian source the WebAssembly build compiles at the installed
# version (scripts/fetch-debian-source.sh): an installed version the archive
# has since replaced can no longer be fetched, so it is brought up to the
# archive's. The archive's version is known after an update, which CI makes.
current=(libexpat1-dev)
if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
fi
for package in "${current[@]}"; do
    installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
    candidate=$(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    if [ -n "$installed" ] && [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
        [ "$installed" != "$candidate" ] && ! printf '%s\n' "${missing[@]}" | grep -qx "$package"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" = 0 ]; then
    sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo)
else
    echo "install-packages.sh: these Debian packages are missing and cannot be installed without root:" >&2
    echo "  ${missing[*]}" >&2
    echo "install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "install-packages.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
