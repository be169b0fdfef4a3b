# Sourced by the benchmark scripts: the real image files they run over.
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
