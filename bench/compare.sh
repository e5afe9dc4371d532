#!/usr/bin/env bash
# Process-level comparison of jpegnorm with the tools a user would pick
# instead, all on this machine in one run, then jpegnorm's peak memory.
#
# Debian packages: hyperfine jhead exiv2 libimage-exiftool-perl
# libjpeg-turbo-progs jq time (and cmake, g++, libbenchmark-dev to build).
#
# usage: bench/compare.sh [build dir]
#   The build dir (default build-bench) is configured with
#   -DJPEGNORM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release; the script builds
#   jpegnorm and the generated inputs there. The corpus is JPEGNORM_CORPUS_DIR
#   (default ../shared/corpus); files are copied to BENCH_WORKDIR (default a
#   new temporary folder under TMPDIR), where every command reads and writes.
#
# Cases: the large generated file (24 megapixels) and a batch of every corpus
# file, each tool run once per file. Every command writes a new file or, for
# the tools that edit in place, works on a fresh copy made outside the timing:
#   cp                        the floor any rewrite pays
#   jpegnorm in out
#   jhead -dt copy            deletes the thumbnail in place
#   exiv2 -dt rm copy         the same (exiv2 0.27: "-d t" deletes the thumbnail)
#   exiftool -IFD1:all= -o out in
# except that for the batch exiftool is given every file in one process, as one
# would run it on a folder (a Perl start per file costs about 0.4 s).
#
# The library case: 2,000 files made from the corpus (copies under distinct
# names in 20 folders, about 0.5 GB), each tool in one process:
#   cp -r library out            the floor
#   jpegnorm -q -r -o out library   default jobs (one per core)
#   jhead -dt copy/*/*.jpg       on fresh copies made outside the timing
#   exiftool -IFD1:all= -r -o out/%d%f.%e library
# --verify on both cases, beside the plain run and beside djpeg decoding the
# input and the output (for the library, every input and output file, as many
# djpeg processes at once as jpegnorm has jobs);
# then jpegnorm's peak memory on it against jobs x (largest input + 8 MiB) +
# 16 MiB. BENCH_LIBRARY_FILES changes the number of files.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build-bench}" && pwd)
corpus=${JPEGNORM_CORPUS_DIR:-$repo/../shared/corpus}
work=${BENCH_WORKDIR:-$(mktemp -d "${TMPDIR:-/tmp}/jpegnorm-compare.XXXXXX")}
mkdir -p "$work"

for tool in hyperfine jhead exiv2 exiftool jq djpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" --target jpegnorm bench-inputs >/dev/null
jpegnorm=$build/jpegnorm
large=$build/bench-inputs/large.jpg
heavy=$build/bench-inputs/metadata-heavy.jpg

# The corpus, flattened under numbered names (several folders repeat names).
rm -rf "$work/corpus" && mkdir -p "$work/corpus"
n=0
while IFS= read -r -d '' file; do
    n=$((n + 1))
    cp "$file" "$work/corpus/$(printf '%03d' "$n").jpg"
done < <(find "$corpus" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)
cp "$large" "$work/large.jpg"
mkdir -p "$work/out" "$work/copy"

# One hyperfine measurement: name, command, preparation. Appends to results.csv
# as "case,name,median seconds".
results=$work/results.csv
: >"$results"
measure() {
    local case=$1 name=$2 command=$3 prepare=$4
    hyperfine --style none --warmup 1 --min-runs 3 --max-runs 30 --ignore-failure \
        --prepare "$prepare" --command-name "$name" --export-json "$work/run.json" \
        "$command" >/dev/null
    jq -r --arg case "$case" '.results[0] | "\($case),\(.command),\(.median)"' \
        "$work/run.json" >>"$results"
}

# Batch commands: one process per corpus file, the same loop for every tool.
batch() {
    printf 'for f in %q/corpus/*.jpg; do %s; done' "$work" "$1"
}
fresh_copies="rm -rf $work/copy && cp -r $work/corpus $work/copy"
clear_out="rm -rf $work/out && mkdir -p $work/out"

measure large cp "cp $work/large.jpg $work/out/large.jpg" "$clear_out"
"$jpegnorm" "$work/large.jpg" "$work/large-normalized.jpg"
measure large "jpegnorm --verify" "$jpegnorm --verify $work/large.jpg $work/out/large.jpg" "$clear_out"
measure large "djpeg of input and output" \
    "djpeg -outfile /dev/null $work/large.jpg && djpeg -outfile /dev/null $work/large-normalized.jpg" \
    "true"
measure large jpegnorm "$jpegnorm $work/large.jpg $work/out/large.jpg" "$clear_out"
measure large "jhead -dt" "jhead -dt $work/copy/large.jpg" \
    "mkdir -p $work/copy && cp $work/large.jpg $work/copy/large.jpg"
measure large "exiv2 -dt rm" "exiv2 -dt rm $work/copy/large.jpg" \
    "mkdir -p $work/copy && cp $work/large.jpg $work/copy/large.jpg"
measure large "exiftool -IFD1:all=" "exiftool -IFD1:all= -o $work/out/large.jpg $work/large.jpg" \
    "$clear_out"

measure corpus cp "$(batch "cp \"\$f\" $work/out/")" "$clear_out"
measure corpus jpegnorm "$(batch "$jpegnorm \"\$f\" $work/out/\${f##*/}")" "$clear_out"
measure corpus "jhead -dt" "$(batch "jhead -dt $work/copy/\${f##*/}")" "$fresh_copies"
measure corpus "exiv2 -dt rm" "$(batch "exiv2 -dt rm $work/copy/\${f##*/}")" "$fresh_copies"
measure corpus "exiftool -IFD1:all= (one process)" \
    "exiftool -IFD1:all= -o $work/out/ $work/corpus/*.jpg" "$clear_out"

# The library: the corpus files in turn, under new names, 100 to a folder.
library_files=${BENCH_LIBRARY_FILES:-2000}
rm -rf "$work/library" && mkdir -p "$work/library"
mapfile -t sources < <(ls "$work"/corpus/*.jpg)
for ((i = 0; i < library_files; i++)); do
    folder=$work/library/$(printf 'd%02d' $((i / 100)))
    mkdir -p "$folder"
    cp "${sources[i % ${#sources[@]}]}" "$folder/$(printf '%04d' "$i").jpg"
done
library_bytes=$(du -sb "$work/library" | cut -f1)
largest=$(find "$work/library" -type f -printf '%s\n' | sort -n | tail -n 1)
clear_library_out="rm -rf $work/library-out"
library_copies="rm -rf $work/library-copy && cp -r $work/library $work/library-copy"
# Fewer runs: each one rewrites half a gigabyte (exiftool takes half a minute).
measure_library() {
    local name=$1 command=$2 prepare=$3 runs=${4:-5}
    hyperfine --style none --warmup 1 --runs "$runs" --ignore-failure \
        --prepare "$prepare" --command-name "$name" --export-json "$work/run.json" \
        "$command" >/dev/null
    jq -r '.results[0] | "library,\(.command),\(.median)"' "$work/run.json" >>"$results"
}
measure_library "cp -r" "cp -r $work/library $work/library-out" "$clear_library_out"
measure_library jpegnorm "$jpegnorm -q -r -o $work/library-out $work/library" "$clear_library_out"
measure_library "jpegnorm --verify" "$jpegnorm --verify -q -r -o $work/library-out $work/library" \
    "$clear_library_out"
rm -rf "$work/library-normalized" && "$jpegnorm" -q -r -o "$work/library-normalized" "$work/library"
measure_library "djpeg of inputs and outputs ($(nproc) at once)" \
    "find $work/library $work/library-normalized -name '*.jpg' -print0 | xargs -0 -P $(nproc) -n 64 sh -c 'for f; do djpeg -outfile /dev/null \"\$f\"; done' djpeg" \
    "true"
measure_library "jhead -dt (one process)" "jhead -dt $work/library-copy/*/*.jpg" "$library_copies"
measure_library "exiftool -IFD1:all= -r -o (one process)" \
    "exiftool -q -q -IFD1:all= -r -o $work/library-out/%d%f.%e $work/library" \
    "$clear_library_out" 1

filesystem=$(stat -f -c %T "$work")
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Machine: $cpu, $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
    "Linux $(uname -r), files on $filesystem; $(hyperfine --version), jhead $(jhead -V | awk '{print $3}')," \
    "exiv2 $(exiv2 --version | awk 'NR==1 {print $2}'), exiftool $(exiftool -ver)"
echo "Inputs: large.jpg $(stat -c %s "$large") bytes (6000x4000); corpus $n files," \
    "$(cat "$work"/corpus/*.jpg | wc -c) bytes; library $library_files files, $library_bytes bytes"
echo "jpegnorm's batch runs $(nproc) jobs."
echo
echo "| Case | Command | Median | Ratio to jpegnorm |"
echo "|---|---|---:|---:|"
awk -F, '
    { case_[NR] = $1; name[NR] = $2; median[NR] = $3; if ($2 == "jpegnorm") base[$1] = $3 }
    END {
        for (i = 1; i <= NR; i++) {
            label = case_[i] == "large" ? "large file" : case_[i] == "corpus" ? "corpus batch" : "library batch"
            printf "| %s | %s | %.1f ms | %.2f |\n", label, name[i], median[i] * 1000, median[i] / base[case_[i]]
        }
    }' "$results"

# Peak memory: maximum resident set of one run against twice the input's size
# plus 8 MiB (the input block and the scan data held in its node).
echo
echo "| Peak memory | Input | Max RSS | Limit (2 x input + 8 MiB) |"
echo "|---|---:|---:|---:|"
peak() {
    /usr/bin/time -f %M -o "$work/rss" "$jpegnorm" "$1" "$work/out/peak.jpg" >/dev/null 2>&1 || true
    local size rss limit
    size=$(stat -c %s "$1")
    # time prints an exit-status line first when the run fails.
    rss=$(($(tail -n 1 "$work/rss") * 1024))
    limit=$((2 * size + 8 * 1048576))
    echo "$2,$size,$rss,$limit"
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
for entry in "$large:large.jpg" "$heavy:metadata-heavy.jpg"; do
    IFS=, read -r name size rss limit <<<"$(peak "${entry%%:*}" "${entry##*:}")"
    echo "| $name | $(mib "$size") | $(mib "$rss") | $(mib "$limit") |"
done
worst=""
worst_share=0
within=0
for file in "$work"/corpus/*.jpg; do
    IFS=, read -r name size rss limit <<<"$(peak "$file" "${file##*/}")"
    share=$((rss * 1000 / limit))
    [ "$rss" -le "$limit" ] && within=$((within + 1))
    if [ "$share" -gt "$worst_share" ]; then
        worst_share=$share
        worst="$size,$rss,$limit"
    fi
done
IFS=, read -r size rss limit <<<"$worst"
echo "| corpus, largest share of its limit ($within of $n within) | $(mib "$size") | $(mib "$rss") | $(mib "$limit") |"

# The batch: at most one input per job in memory.
jobs=$(nproc)
rm -rf "$work/library-out"
/usr/bin/time -f %M -o "$work/rss" "$jpegnorm" -q -r -o "$work/library-out" "$work/library" \
    >/dev/null 2>&1 || true
rss=$(($(tail -n 1 "$work/rss") * 1024))
limit=$((jobs * (largest + 8 * 1048576) + 16 * 1048576))
echo
echo "| Peak memory of the batch | Largest input | Max RSS | Limit ($jobs jobs x (largest + 8 MiB) + 16 MiB) |"
echo "|---|---:|---:|---:|"
echo "| library, $library_files files | $(mib "$largest") | $(mib "$rss") | $(mib "$limit") |"

[ -n "${BENCH_WORKDIR:-}" ] || rm -rf "$work"
