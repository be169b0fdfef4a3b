#!/usr/bin/env bash
# Whole-process comparison of the command-line tool with exiv2's:
#   ravelin get FILE Make   against   exiv2 -g Exif.Image.Make -Pv FILE
# over the camera samples and the generated large JPEG, with hyperfine
# (both installed by scripts/setup --bench).
#   bench/cli.sh BUILD_DIR [FILE...]
set -euo pipefail

build=${1:?usage: bench/cli.sh BUILD_DIR [FILE...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/tools/ravelin"
for need in hyperfine exiv2; do
  command -v "$need" >/dev/null || { echo "cli.sh: $need not found (scripts/setup --bench)" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "cli.sh: no tool at $tool (build with RAVELIN_BUILD_TOOL=ON)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ravelin-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
  s="$root/tests/data/samples"
  files=("$s/canon-a20.jpg" "$s/iphone4-gps-be.jpg" "$s/nikon-coolpix-gps.jpg" "$s/nikon-d1x-iptc.jpg")
  if "$build/bench/ravelin_bench" --make-large "$work/large.jpg" 2>/dev/null; then
    files+=("$work/large.jpg")
  fi
fi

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
