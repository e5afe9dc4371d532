#!/usr/bin/env bash
# Fetches and unpacks the Debian source package of a C library that the
# WebAssembly build compiles itself, at the version of the installed binary
# package it stands for, so that the browser's build and the native one use
# the same code:
#   scripts/fetch-debian-source.sh SOURCE BINARY DEST
#   (e.g. expat libexpat1-dev build-wasm/sources)
# apt-get runs with options of its own: a sources list in DEST naming the
# machine's archives with deb-src lines, its own lists and cache, so the
# machine's apt configuration is neither needed nor changed. A version the
# archives no longer hold is looked for in the snapshots of them that the
# machine's sources name (snapshot.debian.org). Prints the unpacked folder.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE BINARY DEST" >&2
  exit 2
fi
source_package=$1
binary_package=$2
dest=$(realpath -m "$3")

version=$(dpkg-query -W -f='${Version}' "$binary_package" 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "fetch-debian-source.sh: $binary_package is not installed" >&2
  exit 1
fi
upstream=${version#*:}
upstream=${upstream%-*}
unpacked="$dest/$source_package-$upstream"
if [ -f "$unpacked/.debian-version" ] && [ "$(cat "$unpacked/.debian-version")" = "$version" ]; then
  echo "$unpacked"
  exit 0
fi

apt_dir="$dest/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
# The machine's archives, as deb-src lines; then their snapshots named in the
# sources files' comments, for a version since replaced in the archive.
{
  apt-get indextargets --format '$(CREATED_BY) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk '$1 == "Packages" { print "deb-src", $2, $3, $4 }' | sort -u
  { grep -rhoE 'https?://snapshot\.debian\.org/archive/[a-z-]+/[0-9TZ]+' /etc/apt/sources.list \
    /etc/apt/sources.list.d 2>/dev/null || true; } | sort -u | while read -r snapshot; do
    apt-get indextargets --format '$(CREATED_BY) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
      awk -v snap="$snapshot" '$1 == "Packages" {
        n = split(snap, part, "/"); archive = part[n - 1]
        if ($2 ~ "/" archive "/$") print "deb-src", snap "/", $3, $4 }' | sort -u
  done
} >"$apt_dir/sources.list"
apt=(apt-get -q
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Debug::NoLocking=true -o Acquire::Check-Valid-Until=false -o APT::Sandbox::User=root)
"${apt[@]}" update >&2

mkdir -p "$dest"
if ! (cd "$dest" && "${apt[@]}" source --download-only "$source_package=$version" >&2); then
  echo "fetch-debian-source.sh: no archive reachable from here holds $source_package $version, the" \
       "version of the installed $binary_package; install the archive's $binary_package" \
       "(apt-get install $binary_package) or make snapshot.debian.org reachable" >&2
  exit 1
fi
dsc=$(find "$dest" -maxdepth 1 -name "${source_package}_*.dsc" | head -1)
rm -rf "$unpacked"
dpkg-source --no-check -x "$dsc" "$unpacked" >&2
echo "$version" >"$unpacked/.debian-version"
echo "$unpacked"
