# Sourced by the benchmark scripts: what they need, and the real image files
# they run over.
#
# bench_needs NAME TOOL exits, naming the script NAME, unless hyperfine,
# exiv2, exiftool and python3 are on the path and the tool at TOOL was built.
#
# suite_images ROOT prints, one a line, every JPEG, PNG and BMP of ROOT's
# tests/data/samples and of Debian's golang-1.19-src,
# golang-golang-x-image-dev and golang-github-rwcarlsen-goexif-dev (camera
# files, maker notes, thumbnails, and the Go image packages' test images).
# It fails, naming the package, when one is not installed.
SUITE_PACKAGES=(golang-1.19-src golang-golang-x-image-dev golang-github-rwcarlsen-goexif-dev)

suite_images() {
  local root=$1 pkg f
  for pkg in "${SUITE_PACKAGES[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || { echo "$pkg not installed (apt-get install $pkg)" >&2; return 1; }
  done
  {
    find "$root/tests/data/samples" -type f
    dpkg -L "${SUITE_PACKAGES[@]}"
  } | grep -iE '\.(jpe?g|png|bmp)$' | while IFS= read -r f; do
    [ ! -f "$f" ] || printf '%s\n' "$f"
  done
}

bench_needs() {
  local name=$1 tool=$2 need
  for need in hyperfine exiv2 exiftool python3; do
    command -v "$need" >/dev/null || { echo "$name: $need not found (scripts/setup --bench)" >&2; exit 1; }
  done
  [ -x "$tool" ] || { echo "$name: no tool at $tool (build with RAVELIN_BUILD_TOOL=ON)" >&2; exit 1; }
}
