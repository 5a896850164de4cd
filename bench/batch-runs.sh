#!/usr/bin/env bash
# A folder of photos made small enough to send: time and peak resident memory
# of `quillmere-cli batch` beside GNU parallel running libvips' `vips resize`
# two at a time and ImageMagick's `mogrify -resize`, on the same files, in one run.
#
#   bench/batch-runs.sh [--work DIR] [--runs N] [--photos N] [--size WxH] BUILD_DIR
#
#   BUILD_DIR   a build folder holding quillmere-cli (Release for measurements)
#   --work DIR  scratch folder (default ${TMPDIR:-/tmp}/quillmere-batch); the
#               photos are made once and kept there
#   --runs N    repetitions of each run (default 3); the table shows medians
#   --photos N  how many photos (default 48)
#   --size WxH  their size (default 4000x3000, 12 MP)
#
# Every tool fits each photo inside 1600 x 1600 and writes a JPEG at quality 90,
# on the machine's cores: quillmere-cli with its default --jobs (one per
# core), parallel with -j set to the core count, mogrify with ImageMagick's own
# threads. Peak memory is the largest resident set /usr/bin/time -v reports: for
# the whole quillmere-cli and mogrify processes, but for parallel the largest
# single vips process (those running side by side add up).
# Needs /usr/bin/time, python3 with Pillow and numpy, vips (libvips-tools),
# parallel and ImageMagick (`scripts/install-deps bench`).
set -euo pipefail

WORK="${TMPDIR:-/tmp}/quillmere-batch"
RUNS=3
PHOTOS=48
SIZE=4000x3000
BUILD=""
while [ $# -gt 0 ]; do
    case "$1" in
        --work) WORK="$2"; shift 2 ;;
        --runs) RUNS="$2"; shift 2 ;;
        --photos) PHOTOS="$2"; shift 2 ;;
        --size) SIZE="$2"; shift 2 ;;
        -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
        *) BUILD="$(cd "$1" && pwd)"; shift ;;
    esac
done
[ -n "$BUILD" ] || { echo "batch-runs.sh: give a build folder" >&2; exit 2; }
CLI="$BUILD/quillmere-cli"
[ -x "$CLI" ] || { echo "batch-runs.sh: no quillmere-cli in $BUILD" >&2; exit 2; }
for tool in /usr/bin/time vips parallel mogrify; do
    command -v "$tool" > /dev/null || { echo "batch-runs.sh: $tool is missing (scripts/install-deps bench)" >&2; exit 2; }
done
CORES="$(nproc)"
LOAD_START="$(cut -d' ' -f1-3 /proc/loadavg)"
WIDTH="${SIZE%x*}"
HEIGHT="${SIZE#*x}"
PY=/usr/bin/python3

PHOTO_DIR="$WORK/photos-$SIZE"
mkdir -p "$PHOTO_DIR"
# Photo-like pictures: smooth shapes with fine noise, a seed of their own each.
"$PY" - "$PHOTO_DIR" "$PHOTOS" "$WIDTH" "$HEIGHT" <<'EOF'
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
mapfile -t FILES < <(find "$PHOTO_DIR" -maxdepth 1 -name 'photo*.jpg' | sort | head -n "$PHOTOS")
# The scale that fits WIDTH x HEIGHT inside 1600 x 1600.
SCALE="$("$PY" -c "print(min(1600 / $WIDTH, 1600 / $HEIGHT))")"

# The three runs, each into an emptied folder of its own.
LABELS=(
    "quillmere-cli batch --fit 1600x1600 --format jpg"
    "parallel -j$CORES vips resize $SCALE (Q=90)"
    "mogrify -resize 1600x1600 -quality 90"
)
OUTS=("$WORK/out-quillmere" "$WORK/out-vips" "$WORK/out-mogrify")
run_tool() { # index
    case "$1" in
        0) "$CLI" batch --out-dir "${OUTS[0]}" --fit 1600x1600 --format jpg "${FILES[@]}" ;;
        1) parallel -j"$CORES" vips resize {} "${OUTS[1]}/{/.}.jpg[Q=90]" "$SCALE" ::: "${FILES[@]}" ;;
        2) mogrify -path "${OUTS[2]}" -resize 1600x1600 -quality 90 "${FILES[@]}" ;;
    esac
}

# Rounds alternate the tools, so a change in the machine's load falls on all
# of them alike. Each run: wall seconds, CPU seconds (user + system, children
# included) and peak RSS.
declare -a TIMES CPUS PEAKS
for _ in $(seq "$RUNS"); do
    for i in 0 1 2; do
        rm -rf "${OUTS[$i]}"; mkdir -p "${OUTS[$i]}"
        sync
        /usr/bin/time -v -o "$WORK/time.txt" bash -c "$(declare -f run_tool); $(declare -p CLI OUTS FILES CORES SCALE); run_tool $i" \
            > /dev/null 2> "$WORK/stderr.txt" || { echo "failed: ${LABELS[$i]}" >&2; tail -5 "$WORK/stderr.txt" >&2; exit 1; }
        made="$(find "${OUTS[$i]}" -name '*.jpg' | wc -l)"
        [ "$made" -eq "${#FILES[@]}" ] || { echo "${LABELS[$i]}: $made outputs of ${#FILES[@]}" >&2; exit 1; }
        t="$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$WORK/time.txt")"
        c="$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$WORK/time.txt")"
        p="$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$WORK/time.txt")"
        TIMES[$i]+=" $t"; CPUS[$i]+=" $c"; PEAKS[$i]+=" $p"
        echo "${LABELS[$i]}: $t s wall, $c s CPU, $p MiB" >&2
    done
done

median() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ROWS=()
for i in 0 1 2; do
    ROWS+=("| ${LABELS[$i]} | $(median "${TIMES[$i]}") s |${TIMES[$i]} | $(median "${CPUS[$i]}") s | $(median "${PEAKS[$i]}") MiB |")
done

echo
echo "$PHOTOS photos of $SIZE, $CORES cores, $(date -u '+%Y-%m-%d %H:%M UTC'), load average before: $LOAD_START"
echo
echo "| run | wall time (median of $RUNS) | each run (s) | CPU time | peak RSS |"
echo "|---|---|---|---|---|"
printf '%s\n' "${ROWS[@]}"
