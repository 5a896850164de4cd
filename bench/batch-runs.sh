#!/usr/bin/env bash
# Folders of photos made small enough to send: time, CPU per photo and peak
# resident memory of `quillmere-cli batch` beside GNU parallel running libvips'
# `vips resize` and `vipsthumbnail` on the cores, on the same files, in one
# run; then the goals as ratios against djpeg's decode of the same photos.
#
#   bench/batch-runs.sh [--work DIR] [--runs N] [--folders "16 48"] [--size WxH] [--mogrify] BUILD_DIR
#
#   BUILD_DIR      a build folder holding quillmere-cli (Release for measurements)
#   --work DIR     scratch folder (default ${TMPDIR:-/tmp}/quillmere-batch); the
#                  photos are made once and kept there
#   --runs N       repetitions of each run (default 3); the tables show medians
#   --folders LIST how many photos each folder holds (default "16 48"; the
#                  first photos of one set)
#   --size WxH     their size (default 4000x3000, 12 MP)
#   --mogrify      also ImageMagick's `mogrify -resize` (slow: about 1 s a photo)
#
# Every tool fits each photo inside 1600 x 1600 and writes a JPEG at quality 90,
# on the machine's cores: quillmere-cli with its default --jobs (one per core),
# parallel with -j set to the core count. Peak memory is the largest resident
# set /usr/bin/time -v reports: for the whole quillmere-cli process (and
# mogrify's), but for parallel the largest single vips process (those running
# side by side add up); quillmere-cli's is also given above its start-up (the
# resident set of `quillmere-cli info` on a 1 x 1 picture).
#
# The goals (ratios, all from this one run):
#   one photo: user + system of `QUILL_THREADS=1 quillmere-cli convert p.jpg
#     small.jpg --width 1600` over djpeg's on the same file (at most 1.3);
#   16 photos: batch wall time over 16 x djpeg wall / cores (at most 1.4);
#   batch peak above start-up (at most 48 MB at the default jobs).
# Needs /usr/bin/time, python3 with Pillow and numpy, vips and vipsthumbnail
# (libvips-tools), djpeg (libjpeg-turbo-progs), parallel, and ImageMagick for
# --mogrify (`scripts/install-deps bench`).
set -euo pipefail

WORK="${TMPDIR:-/tmp}/quillmere-batch"
RUNS=3
FOLDERS="16 48"
SIZE=4000x3000
MOGRIFY=0
BUILD=""
while [ $# -gt 0 ]; do
    case "$1" in
        --work) WORK="$2"; shift 2 ;;
        --runs) RUNS="$2"; shift 2 ;;
        --folders) FOLDERS="$2"; shift 2 ;;
        --photos) FOLDERS="$2"; shift 2 ;; # the older spelling: one folder
        --size) SIZE="$2"; shift 2 ;;
        --mogrify) MOGRIFY=1; shift ;;
        -h|--help) sed -n '2,34p' "$0"; exit 0 ;;
        *) BUILD="$(cd "$1" && pwd)"; shift ;;
    esac
done
[ -n "$BUILD" ] || { echo "batch-runs.sh: give a build folder" >&2; exit 2; }
CLI="$BUILD/quillmere-cli"
[ -x "$CLI" ] || { echo "batch-runs.sh: no quillmere-cli in $BUILD" >&2; exit 2; }
TOOLS=(/usr/bin/time vips vipsthumbnail djpeg parallel)
[ "$MOGRIFY" = 1 ] && TOOLS+=(mogrify)
for tool in "${TOOLS[@]}"; do
    command -v "$tool" > /dev/null || { echo "batch-runs.sh: $tool is missing (scripts/install-deps bench)" >&2; exit 2; }
done
CORES="$(nproc)"
LOAD_START="$(cut -d' ' -f1-3 /proc/loadavg)"
WIDTH="${SIZE%x*}"
HEIGHT="${SIZE#*x}"
PY=/usr/bin/python3
MOST=0
for n in $FOLDERS; do [ "$n" -gt "$MOST" ] && MOST="$n"; done

PHOTO_DIR="$WORK/photos-$SIZE"
mkdir -p "$PHOTO_DIR"
# Photo-like pictures: smooth shapes with fine noise, a seed of their own each.
"$PY" - "$PHOTO_DIR" "$MOST" "$WIDTH" "$HEIGHT" <<'EOF'
import os, sys
import numpy as np
from PIL import Image
folder, count, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
for i in range(count):
    path = os.path.join(folder, "photo%02d.jpg" % i)
    if os.path.exists(path):
        continue
    rng = np.random.default_rng(i)
    img = np.empty((h, w, 3), np.float32)
    for c in range(3):
        a, b = 2 + c + i % 5, 3 + c + i % 7
        img[..., c] = 128 + 60 * np.sin(x / (w / a)) * np.cos(y / (h / b)) + 30 * np.sin((x + y) / (97 + 13 * c + i))
    img += rng.normal(0, 6, img.shape).astype(np.float32)
    Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).save(path, quality=92)
EOF
mapfile -t ALL < <(find "$PHOTO_DIR" -maxdepth 1 -name 'photo*.jpg' | sort | head -n "$MOST")
# The scale that fits WIDTH x HEIGHT inside 1600 x 1600.
SCALE="$("$PY" -c "print(min(1600 / $WIDTH, 1600 / $HEIGHT))")"

LABELS=(
    "quillmere-cli batch --fit 1600x1600 --format jpg"
    "parallel -j$CORES vips resize $SCALE (Q=90)"
    "parallel -j$CORES vipsthumbnail -s 1600x1600 (Q=90)"
    "mogrify -resize 1600x1600 -quality 90"
)
TOOL_COUNT=3
[ "$MOGRIFY" = 1 ] && TOOL_COUNT=4
run_tool() { # index, output folder, files...
    local tool="$1" out="$2"
    shift 2
    case "$tool" in
        0) "$CLI" batch --out-dir "$out" --fit 1600x1600 --format jpg "$@" ;;
        1) parallel -j"$CORES" vips resize {} "$out/{/.}.jpg[Q=90]" "$SCALE" ::: "$@" ;;
        2) parallel -j"$CORES" vipsthumbnail -s 1600x1600 -o "$out/%s.jpg[Q=90]" {} ::: "$@" ;;
        3) mogrify -path "$out" -resize 1600x1600 -quality 90 "$@" ;;
    esac
}

# Wall seconds, CPU seconds (user + system, children included) and peak RSS in
# KiB of the last /usr/bin/time -v report.
wall_of() { awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"; }
cpu_of() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$1"; }
peak_of() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
median() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

OUT="$WORK/out"
ROWS=()
declare -A BATCH_WALL BATCH_PEAK
for n in $FOLDERS; do
    FILES=("${ALL[@]:0:$n}")
    declare -a TIMES=() CPUS=() PEAKS=()
    # Rounds alternate the tools, so a change in the machine's load falls on
    # all of them alike.
    for _ in $(seq "$RUNS"); do
        for ((i = 0; i < TOOL_COUNT; i++)); do
            rm -rf "$OUT"; mkdir -p "$OUT"
            sync
            /usr/bin/time -v -o "$WORK/time.txt" bash -c "$(declare -f run_tool); $(declare -p CLI CORES SCALE); run_tool $i \"\$@\"" \
                run "$OUT" "${FILES[@]}" > /dev/null 2> "$WORK/stderr.txt" \
                || { echo "failed: ${LABELS[$i]}" >&2; tail -5 "$WORK/stderr.txt" >&2; exit 1; }
            made="$(find "$OUT" -name '*.jpg' | wc -l)"
            [ "$made" -eq "$n" ] || { echo "${LABELS[$i]}: $made outputs of $n" >&2; exit 1; }
            t="$(wall_of "$WORK/time.txt")"; c="$(cpu_of "$WORK/time.txt")"; p="$(peak_of "$WORK/time.txt")"
            TIMES[$i]+=" $t"; CPUS[$i]+=" $c"; PEAKS[$i]+=" $p"
            echo "$n photos, ${LABELS[$i]}: $t s wall, $c s CPU, $((p / 1024)) MiB" >&2
        done
    done
    for ((i = 0; i < TOOL_COUNT; i++)); do
        cpu="$(median "${CPUS[$i]}")"
        ROWS+=("| $n | ${LABELS[$i]} | $(median "${TIMES[$i]}") s |${TIMES[$i]} | $(awk -v c="$cpu" -v n="$n" 'BEGIN { printf "%.0f", 1000 * c / n }') ms | $(( $(median "${PEAKS[$i]}") / 1024 )) MiB |")
    done
    BATCH_WALL[$n]="$(median "${TIMES[0]}")"
    BATCH_PEAK[$n]="$(median "${PEAKS[0]}")"
    unset TIMES CPUS PEAKS
done

# The floor: djpeg's whole decode of the first 16 photos (wall and CPU), and
# one photo converted on one thread beside djpeg of the same file, each
# repeated REPEAT times in one process tree so the clock's 10 ms steps vanish.
REPEAT=10
ONE="${ALL[0]}"
SMALL="$WORK/small.jpg"
FLOOR_FILES=("${ALL[@]:0:16}")
declare -a DJPEG_ALL=() ONE_CLI=() ONE_DJPEG=()
for _ in $(seq "$RUNS"); do
    /usr/bin/time -v -o "$WORK/time.txt" bash -c 'for f in "$@"; do djpeg -outfile /dev/null "$f"; done' run "${FLOOR_FILES[@]}"
    DJPEG_ALL+=("$(wall_of "$WORK/time.txt")")
    /usr/bin/time -v -o "$WORK/time.txt" bash -c 'for _ in $(seq '"$REPEAT"'); do QUILL_THREADS=1 "$0" convert "$1" "$2" --width 1600; done' "$CLI" "$ONE" "$SMALL"
    ONE_CLI+=("$(cpu_of "$WORK/time.txt")")
    /usr/bin/time -v -o "$WORK/time.txt" bash -c 'for _ in $(seq '"$REPEAT"'); do djpeg -outfile /dev/null "$0"; done' "$ONE"
    ONE_DJPEG+=("$(cpu_of "$WORK/time.txt")")
done
DJPEG_WALL="$(median "${DJPEG_ALL[*]}")"
CLI_ONE="$(median "${ONE_CLI[*]}")"
DJPEG_ONE="$(median "${ONE_DJPEG[*]}")"
# Start-up: the resident set of a run that opens a 1 x 1 picture.
"$PY" -c "from PIL import Image; Image.new('RGB', (1, 1)).save('$WORK/dot.png')"
/usr/bin/time -v -o "$WORK/time.txt" "$CLI" info "$WORK/dot.png" > /dev/null
STARTUP="$(peak_of "$WORK/time.txt")"

echo
echo "$FOLDERS photos of $SIZE, $CORES cores, $(date -u '+%Y-%m-%d %H:%M UTC'), load average before: $LOAD_START, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| photos | run | wall time (median of $RUNS) | each run (s) | CPU per photo | peak RSS |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${ROWS[@]}"
echo
awk -v cli="$CLI_ONE" -v dj="$DJPEG_ONE" -v r="$REPEAT" -v djw="$DJPEG_WALL" -v cores="$CORES" \
    -v w16="${BATCH_WALL[16]:-}" -v p="${BATCH_PEAK[16]:-}" -v s="$STARTUP" 'BEGIN {
    printf "one photo, one thread: quillmere-cli convert %.0f ms user+system, djpeg %.0f ms: %.2f (goal <= 1.3)\n", 1000 * cli / r, 1000 * dj / r, cli / dj
    floor = djw / cores
    if (w16 != "") {
        printf "16 photos: batch %.2f s wall, floor 16 x djpeg wall / %d = %.2f s: %.2f (goal <= 1.4)\n", w16, cores, floor, w16 / floor
        printf "16 photos: batch peak %.1f MB, start-up %.1f MB: %.1f MB above start-up (goal <= 48 MB)\n", p * 1.024e-3, s * 1.024e-3, (p - s) * 1.024e-3
    }
}'
