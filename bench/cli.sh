#!/usr/bin/env bash
# Whole-process comparisons of the command-line tool, with hyperfine
# (scripts/setup --bench installs it, exiv2 and exiftool comes with the
# base setup):
#
# 1. one file: ravelin get FILE Make  against  exiv2 -g Exif.Image.Make -Pv FILE
#    over the camera samples and the generated large JPEG;
# 2. an archive (the samples and the images of Debian's golang-1.19-src,
#    golang-golang-x-image-dev and golang-github-rwcarlsen-goexif-dev,
#    copied COPIES times into one tree):
#      ravelin read -r --no-decode   against  exiftool -json -r
#                                    and      exiv2 -pa through xargs
#      ravelin read -r --no-decode -j N for N = 1, 2, 4, 8, and the decoding read -j 1 / 8
#      ravelin get -r -t Make -t Model -t DateTimeOriginal --csv
#                                    against  exiftool -csv -Make -Model -DateTimeOriginal -r
#
#   bench/cli.sh BUILD_DIR [FILE...]     FILEs: part 1 over them only
#   COPIES=4 RUNS=5 bench/cli.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: bench/cli.sh BUILD_DIR [FILE...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/tools/ravelin"
copies=${COPIES:-4}
runs=${RUNS:-5}
. "$root/bench/suites.sh"
bench_needs cli.sh "$tool"

work=$(mktemp -d "${TMPDIR:-/tmp}/ravelin-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints one row per command of a hyperfine export: its median, and the
# ratio of the first command's median to it.
summary() {
  python3 - "$1" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
first = r[0]["median"]
for x in r:
    print(f"  {x['median'] * 1e3:10.1f} ms  {x['median'] / first:8.2f} x  {x['command']}")
EOF
}

files=("$@")
per_file_only=${#files[@]}
if [ "$per_file_only" -eq 0 ]; then
  s="$root/tests/data/samples"
  files=("$s/canon-a20.jpg" "$s/iphone4-gps-be.jpg" "$s/nikon-coolpix-gps.jpg" "$s/nikon-d1x-iptc.jpg")
  if [ -x "$build/bench/ravelin_bench" ] && "$build/bench/ravelin_bench" --make-large "$work/large.jpg" 2>/dev/null; then
    files+=("$work/large.jpg")
  fi
fi

echo "== one file: ravelin get FILE Make against exiv2 -g"
printf '%-24s %12s %12s %8s\n' file "ravelin ms" "exiv2 ms" ratio
for f in "${files[@]}"; do
  # Both must answer alike, or the comparison means nothing.
  a=$("$tool" get "$f" Make)
  b=$(exiv2 -g Exif.Image.Make -Pv "$f" 2>/dev/null)
  [ "$a" = "$b" ] || echo "cli.sh: answers differ for $f: '$a' vs '$b'" >&2
  hyperfine -N --warmup 20 --runs 200 --export-json "$work/h.json" \
    "$tool get $f Make" "exiv2 -g Exif.Image.Make -Pv $f" >/dev/null 2>&1
  python3 - "$work/h.json" "$(basename "$f")" <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["median"] * 1e3, r[1]["median"] * 1e3
print(f"{sys.argv[2]:<24} {ours:12.2f} {peer:12.2f} {ours / peer:8.2f}")
EOF
done
[ "$per_file_only" -eq 0 ] || exit 0

# The archive: every JPEG, PNG and BMP of the suites, COPIES times over.
listing=$(suite_images "$root") || { echo "cli.sh: cannot list the suites" >&2; exit 1; }
mapfile -t suite_files <<<"$listing"
arch="$work/archive"
for ((c = 0; c < copies; c++)); do
  for f in "${suite_files[@]}"; do
    d="$arch/$c$(dirname "$f")"
    mkdir -p "$d"
    cp "$f" "$d/"
  done
done
n=$(find "$arch" -type f | wc -l)
echo
echo "== archive: $n files ($copies copies of ${#suite_files[@]}), $(du -sh "$arch" | cut -f1); $(nproc) CPUs"
# Warm the page cache, and check that every tool sees the files.
find "$arch" -type f -exec cat {} + >/dev/null
# (Both exit non-zero when some file fails, as some of the suites' do.)
ours=$({ "$tool" read -r --no-decode -q "$arch" 2>/dev/null || true; } | wc -l)
theirs=$({ exiftool -json -r -q -q "$arch" 2>/dev/null || true; } |
  python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
echo "records: ravelin $ours, exiftool $theirs"

hf() { hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$work/h.json" "$@" >/dev/null 2>&1; summary "$work/h.json"; }

echo "-- read every file"
hf "$tool read -r --no-decode -q $arch" \
   "exiftool -json -r -q -q $arch" \
   "sh -c 'find $arch -type f -print0 | xargs -0 exiv2 -pa >/dev/null 2>&1'"
echo "-- read every file, N workers"
hf "$tool read -r --no-decode -q -j 1 $arch" \
   "$tool read -r --no-decode -q -j 2 $arch" \
   "$tool read -r --no-decode -q -j 4 $arch" \
   "$tool read -r --no-decode -q -j 8 $arch"
# Workers pay off where a file costs milliseconds: the report that decodes
# the pixels (without --no-decode one process reads the metadata of a few
# hundred files in the time a few workers take to start).
echo "-- the decoding report of every file, N workers"
hf "$tool read -r -q -j 1 $arch" \
   "$tool read -r -q -j 8 $arch" \
   "$tool read -r -q $arch"
echo "-- a table of three tags"
hf "$tool get -r -t Make -t Model -t DateTimeOriginal --csv -q $arch" \
   "exiftool -csv -Make -Model -DateTimeOriginal -r -q -q $arch"
