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
# Each case is one hyperfine invocation with its commands side by side, so
# that they meet the same machine; its ratios come from that one run. Every
# command writes a new file or, for the tools that edit in place (jhead,
# exiv2, jpegnorm -i), works on a fresh copy made outside the timing:
#   small       one 7.9 KB camera file (corpus Canon_40D.jpg): cp, jpegnorm,
#               jhead -dt
#   makernote   a camera file with a 40 KB MakerNote (corpus
#               Samsung_Digimax_i50_MP3.jpg, 45 KB) and the generated file
#               with a 60 KB one: cp, jpegnorm, jhead -dt, each
#   large       the generated 24-megapixel file: cp, jpegnorm, jhead -dt,
#               exiv2 -dt rm, exiftool -IFD1:all= -o
#   library     3,000 files made from the corpus (copies under distinct names,
#               100 to a folder): cp -r, the parallel-copy floor (as many
#               cp at once as there are cores, into the tree made first),
#               jpegnorm -o, jpegnorm -i --sync
#   in place (page cache) / in place (on disk)
#               the library rewritten in place, on a copy still in the page
#               cache and on one synced to disk (`sync` after the copy: what
#               a photo library is): the atomic-replace floor (replace_floor,
#               the system calls alone, one thread per core), jpegnorm -i with
#               the default jobs and with -j 1, 4, 8 and 15, jhead -dt given
#               every file in one process
#   flat (on disk)
#               20,000 files in one folder (a phone's dump), synced: the
#               floor, jpegnorm -i with the default jobs and -j 4, 8 and 15,
#               jhead -dt
#   rerun       the library normalised already: jpegnorm -i again beside
#               jpegnorm --check, and whether the rerun made any file
#   verify      --verify (the structural proof) and --verify=pixels (the
#               decoding one) on the large file and on the library, each
#               beside the plain run and djpeg of the input and the output
#               (for the library every input and output, as many djpeg at
#               once as there are cores)
# then the goals as ratios of that run, and the peak memory of one run, of
# each proof on the large file and of the batch. BENCH_LIBRARY_FILES changes the number of library files;
# BENCH_EXIFTOOL_LIBRARY=1 adds exiftool on the library (half a minute a run).
# BENCH_FLAT_FILES changes the number of files in the flat folder (0 leaves
# the case out: it needs about 4 GB of disk).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build-bench}" && pwd)
corpus=${JPEGNORM_CORPUS_DIR:-$repo/../shared/corpus}
work=${BENCH_WORKDIR:-$(mktemp -d "${TMPDIR:-/tmp}/jpegnorm-compare.XXXXXX")}
mkdir -p "$work"

for tool in hyperfine jhead exiv2 exiftool jq djpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" --target jpegnorm bench-inputs replace_floor >/dev/null
jpegnorm=$build/jpegnorm
floor=$build/replace_floor
cores=$(nproc)
large=$build/bench-inputs/large.jpg
heavy=$build/bench-inputs/metadata-heavy.jpg
small=$corpus/Canon_40D.jpg
camera_makernote=$corpus/Samsung_Digimax_i50_MP3.jpg

# The corpus, flattened under numbered names (several folders repeat names).
rm -rf "$work/corpus" && mkdir -p "$work/corpus"
n=0
while IFS= read -r -d '' file; do
    n=$((n + 1))
    cp "$file" "$work/corpus/$(printf '%03d' "$n").jpg"
done < <(find "$corpus" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)
mkdir -p "$work/in" "$work/out" "$work/copy"
cp "$large" "$work/in/large.jpg"
cp "$heavy" "$work/in/makernote-60k.jpg"
cp "$small" "$work/in/small.jpg"
cp "$camera_makernote" "$work/in/makernote-camera.jpg"

# One case: hyperfine over `name|command|prepare` triples, side by side.
# Appends "case,name,median seconds,mean CPU seconds (user + system)" to
# results.csv.
results=$work/results.csv
: >"$results"
measure() {
    local case=$1 runs=$2
    shift 2
    local args=() names=()
    for triple in "$@"; do
        IFS='|' read -r name command prepare <<<"$triple"
        names+=("$name")
        args+=(--command-name "$name" --prepare "$prepare" "$command")
    done
    hyperfine --style none --warmup 1 $runs --ignore-failure \
        --export-json "$work/run.json" "${args[@]}" >/dev/null
    jq -r --arg case "$case" '.results[] | "\($case),\(.command),\(.median),\(.user + .system)"' \
        "$work/run.json" >>"$results"
}
clear_out="rm -rf $work/out && mkdir -p $work/out"
fresh() { echo "mkdir -p $work/copy && cp $work/in/$1 $work/copy/$1"; }
one_file() {
    local case=$1 file=$2
    measure "$case" "--min-runs 10 --max-runs 50" \
        "cp|cp $work/in/$file $work/out/$file|$clear_out" \
        "jpegnorm|$jpegnorm $work/in/$file $work/out/$file|$clear_out" \
        "jhead -dt|jhead -dt $work/copy/$file|$(fresh "$file")"
}

one_file small small.jpg
one_file "makernote 40 KB (camera)" makernote-camera.jpg
one_file "makernote 60 KB (generated)" makernote-60k.jpg
measure large "--min-runs 5 --max-runs 30" \
    "cp|cp $work/in/large.jpg $work/out/large.jpg|$clear_out" \
    "jpegnorm|$jpegnorm $work/in/large.jpg $work/out/large.jpg|$clear_out" \
    "jhead -dt|jhead -dt $work/copy/large.jpg|$(fresh large.jpg)" \
    "exiv2 -dt rm|exiv2 -dt rm $work/copy/large.jpg|$(fresh large.jpg)" \
    "exiftool -IFD1:all=|exiftool -IFD1:all= -o $work/out/large.jpg $work/in/large.jpg|$clear_out"

# The library: the corpus files in turn, under new names, 100 to a folder.
library_files=${BENCH_LIBRARY_FILES:-3000}
rm -rf "$work/library" && mkdir -p "$work/library"
mapfile -t sources < <(ls "$work"/corpus/*.jpg)
for ((i = 0; i < library_files; i++)); do
    folder=$work/library/$(printf 'd%02d' $((i / 100)))
    mkdir -p "$folder"
    cp "${sources[i % ${#sources[@]}]}" "$folder/$(printf '%04d' "$i").jpg"
done
library_bytes=$(du -sb "$work/library" | cut -f1)
largest=$(find "$work/library" -type f -printf '%s\n' | sort -n | tail -n 1)
lib=$work/library
clear_library_out="rm -rf $work/library-out"
library_copy="rm -rf $work/library-copy && cp -r $lib $work/library-copy"
copy=$work/library-copy
# The parallel-copy floor: the folders made first, then the files copied by
# as many cp at once as there are cores (a script of its own: measure's
# triples are split at '|').
cat >"$work/parallel-copy.sh" <<SCRIPT
set -e
cd "\$1"
find . -type d -exec mkdir -p "\$2/{}" \\;
find . -type f -print0 | xargs -0 -P $cores -n 64 cp --parents -t "\$2"
SCRIPT
library_commands=(
    "cp -r|cp -r $lib $work/library-out|$clear_library_out"
    "parallel copy ($cores cp)|sh $work/parallel-copy.sh $lib $work/library-out|$clear_library_out"
    "jpegnorm -o|$jpegnorm -q -r -o $work/library-out $lib|$clear_library_out"
    "jpegnorm -i --sync|$jpegnorm -q -r --sync -i $copy|$library_copy"
)
if [ "${BENCH_EXIFTOOL_LIBRARY:-0}" = 1 ]; then
    library_commands+=("exiftool -IFD1:all= -r -o (one process)|exiftool -q -q -IFD1:all= -r -o $work/library-out/%d%f.%e $lib|$clear_library_out")
fi
measure library "--runs 5" "${library_commands[@]}"

# In place: the floor, jpegnorm at the default jobs and at 1, 4, 8 and 15,
# and jhead, each on a fresh copy of `$1` (`$2`: its files, for jhead),
# which `$3` makes.
in_place() {
    local case=$1 tree=$2 files=$3 prepare=$4 runs=$5
    local commands=(
        "replace floor ($cores threads)|$floor -j $cores $tree|$prepare"
        "jpegnorm -i|$jpegnorm -q -r -i $tree|$prepare"
    )
    local jobs
    for jobs in ${BENCH_IN_PLACE_JOBS:-1 4 8 15}; do
        [ "$case" != "flat (on disk)" ] || [ "$jobs" != 1 ] || continue
        commands+=("jpegnorm -i -j $jobs|$jpegnorm -q -r -j $jobs -i $tree|$prepare")
    done
    commands+=("jhead -dt (one process)|jhead -dt $files|$prepare")
    measure "$case" "$runs" "${commands[@]}"
}
in_place "in place (page cache)" "$copy" "$copy/*/*.jpg" "$library_copy" "--runs 5"
in_place "in place (on disk)" "$copy" "$copy/*/*.jpg" "$library_copy && sync" "--runs 5"

# One folder of many files, as a phone's camera leaves them.
flat_files=${BENCH_FLAT_FILES:-20000}
if [ "$flat_files" -gt 0 ]; then
    rm -rf "$work/flat" && mkdir -p "$work/flat"
    for ((i = 0; i < flat_files; i++)); do
        printf '%s\0%s\0' "${sources[i % ${#sources[@]}]}" "$work/flat/$(printf '%05d' "$i").jpg"
    done | xargs -0 -n 2 -P "$cores" cp
    in_place "flat (on disk)" "$work/flat-copy" "$work/flat-copy/*.jpg" \
        "rm -rf $work/flat-copy && cp -r $work/flat $work/flat-copy && sync" "--runs 3"
    rm -rf "$work/flat" "$work/flat-copy"
fi

# A rerun: in place over a library normalised already, where every file is
# left as it is, beside --check over it (which reads each file and writes
# nothing); the files' inodes and times before and after show whether the
# rerun made any file.
rm -rf "$work/library-normalized" && "$jpegnorm" -q -r -o "$work/library-normalized" "$lib"
normalized_copy="rm -rf $work/normalized-copy && cp -r $work/library-normalized $work/normalized-copy && sync"
measure rerun "--runs 5" \
    "jpegnorm -i|$jpegnorm -q -r -i $work/normalized-copy|$normalized_copy" \
    "jpegnorm --check|$jpegnorm -q -r --check $work/normalized-copy|$normalized_copy"
eval "$normalized_copy"
listing() { find "$work/normalized-copy" -printf '%i %n %s %T@ %C@ %p\n' | sort; }
before_rerun=$(listing)
"$jpegnorm" -q -r -i "$work/normalized-copy" || true
rerun_made_nothing=no
[ "$before_rerun" = "$(listing)" ] && rerun_made_nothing=yes

# What the proofs cost: --verify compares the scan data and the decoding
# state, about a copy; --verify=pixels decodes input and output, as djpeg of
# both does.
"$jpegnorm" -q "$work/in/large.jpg" "$work/large-normalized.jpg"
# A script of its own: measure's triples are split at '|'.
cat >"$work/djpeg-all.sh" <<SCRIPT
find $lib $work/library-normalized -name '*.jpg' -print0 |
    xargs -0 -P $(nproc) -n 64 sh -c 'for f; do djpeg -outfile /dev/null "\$f"; done' djpeg
SCRIPT
measure verify-large "--min-runs 5 --max-runs 30" \
    "jpegnorm|$jpegnorm $work/in/large.jpg $work/out/large.jpg|$clear_out" \
    "jpegnorm --verify|$jpegnorm --verify $work/in/large.jpg $work/out/large.jpg|$clear_out" \
    "jpegnorm --verify=pixels|$jpegnorm --verify=pixels $work/in/large.jpg $work/out/large.jpg|$clear_out" \
    "djpeg of input and output|djpeg -outfile /dev/null $work/in/large.jpg && djpeg -outfile /dev/null $work/large-normalized.jpg|true"
measure verify-library "--runs 3" \
    "jpegnorm -o|$jpegnorm -q -r -o $work/library-out $lib|$clear_library_out" \
    "jpegnorm --verify -o|$jpegnorm --verify -q -r -o $work/library-out $lib|$clear_library_out" \
    "jpegnorm --verify=pixels -o|$jpegnorm --verify=pixels -q -r -o $work/library-out $lib|$clear_library_out" \
    "djpeg of inputs and outputs|sh $work/djpeg-all.sh|true"

filesystem=$(stat -f -c %T "$work")
mount_options=$(findmnt -no OPTIONS --target "$work" 2>/dev/null || echo unknown)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "Machine: $cpu, $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
    "Linux $(uname -r), files on $filesystem ($mount_options); $(hyperfine --version)," \
    "jhead $(jhead -V | awk '{print $3}'), exiv2 $(exiv2 --version | awk 'NR==1 {print $2}')," \
    "exiftool $(exiftool -ver)"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Inputs: small.jpg $(stat -c %s "$small") bytes; makernote-camera.jpg" \
    "$(stat -c %s "$camera_makernote") bytes; makernote-60k.jpg $(stat -c %s "$heavy") bytes;" \
    "large.jpg $(stat -c %s "$large") bytes (6000x4000); library $library_files files," \
    "$library_bytes bytes"
echo "jpegnorm's batch runs $(nproc) jobs unless -j says otherwise."
echo "CPU is user + system time, the mean of the runs."
echo
echo "| Case | Command | Median | CPU | Ratio to jpegnorm |"
echo "|---|---|---:|---:|---:|"
awk -F, '
    { case_[NR] = $1; name[NR] = $2; median[NR] = $3; cpu[NR] = $4
      if ($2 == "jpegnorm" || $2 == "jpegnorm -o" || $2 == "jpegnorm -i") base[$1] = $3 }
    END {
        for (i = 1; i <= NR; i++) {
            printf "| %s | %s | %.1f ms | %.0f ms | %.2f |\n", case_[i], name[i], median[i] * 1000,
                cpu[i] * 1000, median[i] / base[case_[i]]
        }
    }' "$results"

# The goals, each a ratio of two medians of the same invocation.
echo
echo "| Goal | Ratio | Met |"
echo "|---|---:|---|"
median() { awk -F, -v c="$1" -v n="$2" '$1 == c && $2 == n { print $3 }' "$results"; }
cpu() { awk -F, -v c="$1" -v n="$2" '$1 == c && $2 == n { print $4 }' "$results"; }
# The fastest of -j 4, 8 and 15 in a case.
best_jobs() {
    awk -F, -v c="$1" '$1 == c && $2 ~ /^jpegnorm -i -j (4|8|15)$/ && (b == "" || $3 < b) { b = $3 }
        END { print b }' "$results"
}
goal() {
    local text=$1 numerator=$2 denominator=$3 least=$4
    awk -v t="$text" -v a="$numerator" -v b="$denominator" -v l="$least" 'BEGIN {
        if (a == "" || b == "" || b == 0) { printf "| %s | | not measured |\n", t; exit }
        r = a / b; printf "| %s | %.2f | %s |\n", t, r, (l == 0 ? "(no goal)" : r >= l ? "yes" : "no") }'
}
pc="in place (page cache)"
goal "-i at least 3x faster than jhead, page cache (jhead / -i)" \
    "$(median "$pc" "jhead -dt (one process)")" "$(median "$pc" "jpegnorm -i")" 3
goal "-i no slower than cp -r (cp -r / -i in the page cache)" \
    "$(median library "cp -r")" "$(median "$pc" "jpegnorm -i")" 1
goal "-o at least 2x faster than cp -r (cp -r / -o)" \
    "$(median library "cp -r")" "$(median library "jpegnorm -o")" 2
goal "40 KB MakerNote within 1.5x of cp (1.5 x cp / jpegnorm)" \
    "$(awk -v c="$(median "makernote 40 KB (camera)" cp)" 'BEGIN { print 1.5 * c }')" \
    "$(median "makernote 40 KB (camera)" jpegnorm)" 1
goal "one small file no slower than jhead (jhead / jpegnorm)" \
    "$(median small "jhead -dt")" "$(median small jpegnorm)" 1
goal "--sync in place: its cost (--sync / -i in the page cache; no goal)" \
    "$(median library "jpegnorm -i --sync")" "$(median "$pc" "jpegnorm -i")" 0
# Goals that are a most: the ratio must not pass it.
goal_most() {
    local text=$1 numerator=$2 denominator=$3 most=$4
    awk -v t="$text" -v a="$numerator" -v b="$denominator" -v m="$most" 'BEGIN {
        if (a == "" || b == "" || b == 0) { printf "| %s | | not measured |\n", t; exit }
        r = a / b; printf "| %s | %.2f | %s |\n", t, r, (m == 0 ? "(no goal)" : r <= m ? "yes" : "no") }'
}
disk="in place (on disk)"
flat="flat (on disk)"
goal_most "-i within 0.75x of the atomic-replace floor, library on disk (-i / floor)" \
    "$(median "$disk" "jpegnorm -i")" "$(median "$disk" "replace floor ($cores threads)")" 0.75
if [ "$flat_files" -gt 0 ]; then
    goal_most "-i within 0.75x of the atomic-replace floor, flat folder (-i / floor)" \
        "$(median "$flat" "jpegnorm -i")" "$(median "$flat" "replace floor ($cores threads)")" 0.75
    goal_most "default jobs as fast as the best of -j 4/8/15, flat folder (default / best)" \
        "$(median "$flat" "jpegnorm -i")" "$(best_jobs "$flat")" 1
fi
goal_most "default jobs as fast as the best of -j 4/8/15, library on disk (default / best)" \
    "$(median "$disk" "jpegnorm -i")" "$(best_jobs "$disk")" 1
goal_most "default jobs as fast as the best of -j 4/8/15, page cache (default / best)" \
    "$(median "$pc" "jpegnorm -i")" "$(best_jobs "$pc")" 1
goal_most "-i -j 1 no slower than jhead, on disk (-i -j 1 / jhead)" \
    "$(median "$disk" "jpegnorm -i -j 1")" "$(median "$disk" "jhead -dt (one process)")" 1
goal_most "-i -j 1 no slower than jhead, page cache (-i -j 1 / jhead)" \
    "$(median "$pc" "jpegnorm -i -j 1")" "$(median "$pc" "jhead -dt (one process)")" 1
goal_most "a rerun of -i within 1.2x of --check, normalised library (-i / --check)" \
    "$(median rerun "jpegnorm -i")" "$(median rerun "jpegnorm --check")" 1.2
echo "| a rerun of -i creates no file (inodes, sizes and times the same after it) | | $rerun_made_nothing |"
goal_most "-o within 1.25x of the parallel-copy floor (-o / parallel copy)" \
    "$(median library "jpegnorm -o")" "$(median library "parallel copy ($cores cp)")" 1.25
goal_most "CPU of -i at most 1.5x jhead's, library on disk (user + system)" \
    "$(cpu "$disk" "jpegnorm -i")" "$(cpu "$disk" "jhead -dt (one process)")" 1.5
goal_most "--verify within 1.3x of the plain rewrite, large (--verify / plain)" \
    "$(median verify-large "jpegnorm --verify")" "$(median verify-large jpegnorm)" 1.3
goal_most "--verify=pixels within 1.1x of two djpeg, large (pixels / djpeg)" \
    "$(median verify-large "jpegnorm --verify=pixels")" \
    "$(median verify-large "djpeg of input and output")" 1.1
goal_most "--verify on the library, its cost (--verify -o / -o; no goal)" \
    "$(median verify-library "jpegnorm --verify -o")" "$(median verify-library "jpegnorm -o")" 0

# Peak memory: maximum resident set of one run against twice the input's size
# plus 8 MiB (the input block and the scan data held in its node).
echo
echo "| Peak memory | Input | Max RSS | Limit (2 x input + 8 MiB) |"
echo "|---|---:|---:|---:|"
peak() {
    rm -f "$work/out/peak.jpg"  # the output of another input is not replaced
    /usr/bin/time -f %M -o "$work/rss" "$jpegnorm" "$1" "$work/out/peak.jpg" >/dev/null 2>&1 || true
    local size rss limit
    size=$(stat -c %s "$1")
    # time prints an exit-status line first when the run fails.
    rss=$(($(tail -n 1 "$work/rss") * 1024))
    limit=$((2 * size + 8 * 1048576))
    echo "$2,$size,$rss,$limit"
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
for entry in "$large:large.jpg" "$heavy:makernote-60k.jpg" "$camera_makernote:makernote-camera.jpg" \
    "$small:small.jpg"; do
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

# Each proof on the large file: the structural one holds the output in memory
# beside the input; the decoding one a row of MCUs of each image more.
echo
echo "| Peak memory of a proof, large.jpg | Max RSS | Goal |"
echo "|---|---:|---|"
for proof in --verify --verify=pixels; do
    /usr/bin/time -f %M -o "$work/rss" "$jpegnorm" "$proof" "$large" "$work/out/peak.jpg" \
        >/dev/null 2>&1 || true
    rss=$(($(tail -n 1 "$work/rss") * 1024))
    goal_text="(none)"
    [ "$proof" = --verify=pixels ] && goal_text="at most 64 MiB: $([ "$rss" -le $((64 * 1048576)) ] && echo yes || echo no)"
    echo "| $proof | $(mib "$rss") | $goal_text |"
done

# The batch: at most one input per job in memory.
jobs=$(nproc)
rm -rf "$work/library-out"
/usr/bin/time -f %M -o "$work/rss" "$jpegnorm" -q -r -o "$work/library-out" "$lib" \
    >/dev/null 2>&1 || true
rss=$(($(tail -n 1 "$work/rss") * 1024))
limit=$((jobs * (largest + 8 * 1048576) + 16 * 1048576))
echo
echo "| Peak memory of the batch | Largest input | Max RSS | Limit ($jobs jobs x (largest + 8 MiB) + 16 MiB) |"
echo "|---|---:|---:|---:|"
echo "| library, $library_files files | $(mib "$largest") | $(mib "$rss") | $(mib "$limit") |"

[ -n "${BENCH_WORKDIR:-}" ] || rm -rf "$work"
