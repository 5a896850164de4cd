#!/usr/bin/env bash
# Time and peak resident memory of whole runs, side by side in one run:
# quillmere-cli builds (one or two: old and new) and the peers libvips and
# Pillow where installed, on the same work; and the window's first paint and
# zoom sweep through quill_bench.
#
#   bench/memory-runs.sh [--work DIR] [--runs N] BUILD_DIR [OLD_BUILD_DIR]
#
#   BUILD_DIR      a build folder holding quillmere-cli (and bench/quill_bench when
#                  configured with -DQUILL_BENCH=ON), Release for measurements
#   OLD_BUILD_DIR  another build to compare with (e.g. main built in /tmp/bench-old)
#   --work DIR     scratch folder for the pictures and outputs (default
#                  ${TMPDIR:-/tmp}/quillmere-memory); the pictures are made once
#   --runs N       repetitions of each run (default 3); the table shows medians
#
# Peak memory is the maximum resident set size that /usr/bin/time -v reports.
# Needs /usr/bin/time, python3 with Pillow and numpy to make the pictures
# (`scripts/install-deps bench`); libvips' command line tool `vips` is used when
# installed (Debian package libvips-tools).
set -euo pipefail

WORK="${TMPDIR:-/tmp}/quillmere-memory"
RUNS=3
BUILDS=()
while [ $# -gt 0 ]; do
    case "$1" in
        --work) WORK="$2"; shift 2 ;;
        --runs) RUNS="$2"; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) BUILDS+=("$(cd "$1" && pwd)"); shift ;;
    esac
done
[ "${#BUILDS[@]}" -ge 1 ] || { echo "memory-runs.sh: give a build folder" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "memory-runs.sh: /usr/bin/time is missing (package time)" >&2; exit 2; }
mkdir -p "$WORK"
PY=/usr/bin/python3

# Photo-like pictures: smooth shapes with fine noise, fixed seed.
make_picture() { # name width height
    [ -f "$WORK/$1" ] && return
    "$PY" - "$WORK/$1" "$2" "$3" <<'EOF'
import sys
import numpy as np
from PIL import Image
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(7)
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
img = np.empty((h, w, 3), np.float32)
for c in range(3):
    img[..., c] = 128 + 60 * np.sin(x / (w / (3 + c))) * np.cos(y / (h / (2 + c))) + 30 * np.sin((x + y) / (97 + 13 * c))
img += rng.normal(0, 6, img.shape).astype(np.float32)
Image.fromarray(np.clip(img, 0, 255).astype(np.uint8)).save(path, quality=92)
EOF
}
make_picture big.jpg 12000 9000
make_picture photo20.jpg 6028 3391

# A 64x48 picture in each format, and its twin grown to 3 GB by a sparse tail
# (truncate): only the picture's own bytes may be paid for.
for ext in png jpg gif bmp; do
    [ -f "$WORK/small.$ext" ] || "$PY" -c "
import sys
from PIL import Image
Image.new('RGB', (64, 48), (200, 120, 40)).save(sys.argv[1])" "$WORK/small.$ext"
    [ -f "$WORK/padded.$ext" ] || { cp "$WORK/small.$ext" "$WORK/padded.$ext" && truncate -s 3G "$WORK/padded.$ext"; }
done

ROWS=()
# measure LABEL COMMAND...: median wall seconds and median peak RSS (MB) of RUNS runs.
measure() {
    local label="$1"; shift
    local times=() peaks=()
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -v -o "$WORK/time.txt" "$@" > /dev/null 2> "$WORK/stderr.txt" || {
            echo "failed: $label" >&2; cat "$WORK/stderr.txt" >&2; return 0; }
        times+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$WORK/time.txt")")
        peaks+=("$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$WORK/time.txt")")
    done
    local t p
    t="$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
    p="$(printf '%s\n' "${peaks[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
    ROWS+=("| $label | $t s | $p MiB |")
    echo "$label: $t s, $p MiB" >&2
}

export QT_QPA_PLATFORM=offscreen
for b in "${BUILDS[@]}"; do
    name="$(basename "$(dirname "$b")")/$(basename "$b")"
    cli="$b/quillmere-cli"
    [ -x "$cli" ] || cli="$b/src/quillmere-cli"
    [ -x "$cli" ] || cli="$(find "$b" -maxdepth 3 -name quillmere-cli -type f | head -1)"
    measure "12000x9000 JPEG --zoom 25 (50 %) -> JPEG ($name)" "$cli" convert "$WORK/big.jpg" "$WORK/out.jpg" --zoom 25
    measure "12000x9000 JPEG --rotate 33 -> JPEG ($name)" "$cli" convert "$WORK/big.jpg" "$WORK/out.jpg" --rotate 33
    measure "20 MP JPEG --zoom 25 (50 %) -> JPEG ($name)" "$cli" convert "$WORK/photo20.jpg" "$WORK/out.jpg" --zoom 25
    for ext in png jpg gif bmp; do
        measure "64x48 $ext, info ($name)" "$cli" info "$WORK/small.$ext"
        measure "64x48 $ext + 3 GB of padding, info ($name)" "$cli" info "$WORK/padded.$ext"
        measure "64x48 $ext + 3 GB of padding --zoom 25 -> PNG ($name)" "$cli" convert "$WORK/padded.$ext" "$WORK/out.png" --zoom 25
    done
    if [ -x "$b/bench/quill_bench" ]; then
        measure "window: first paint after open, 24 MP ($name)" \
            "$b/bench/quill_bench" --benchmark_filter='BM_FirstPaintAfterOpen$' --benchmark_min_time=0.5
        measure "window: zoom sweep, 24 MP ($name)" \
            "$b/bench/quill_bench" --benchmark_filter='BM_RepaintAfterZoomStep' --benchmark_min_time=0.2
    fi
done
if command -v vips > /dev/null; then
    measure "12000x9000 JPEG 50 % -> JPEG (libvips resize)" vips resize "$WORK/big.jpg" "$WORK/out-vips.jpg" 0.5
    measure "12000x9000 JPEG rotate 33 -> JPEG (libvips rotate)" vips rotate "$WORK/big.jpg" "$WORK/out-vips.jpg" 33
    measure "20 MP JPEG 50 % -> JPEG (libvips resize)" vips resize "$WORK/photo20.jpg" "$WORK/out-vips.jpg" 0.5
fi
if "$PY" -c 'import PIL' 2> /dev/null; then
    cat > "$WORK/pil-run.py" <<'EOF'
import sys
from PIL import Image
scale, angle, path, out = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
im = Image.open(path)
if angle:
    im = im.rotate(angle, resample=Image.NEAREST, expand=True)
else:
    im = im.resize((round(im.width * scale), round(im.height * scale)), Image.BOX)
im.save(out, quality=90)
EOF
    pil=("$PY" "$WORK/pil-run.py")
    measure "12000x9000 JPEG 50 % -> JPEG (Pillow)" "${pil[@]}" 0.5 0 "$WORK/big.jpg" "$WORK/out-pil.jpg"
    measure "12000x9000 JPEG rotate 33 -> JPEG (Pillow)" "${pil[@]}" 1 33 "$WORK/big.jpg" "$WORK/out-pil.jpg"
    measure "20 MP JPEG 50 % -> JPEG (Pillow)" "${pil[@]}" 0.5 0 "$WORK/photo20.jpg" "$WORK/out-pil.jpg"
fi

echo
echo "| run (median of $RUNS) | time | peak RSS |"
echo "|---|---|---|"
printf '%s\n' "${ROWS[@]}"
