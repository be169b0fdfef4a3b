#!/usr/bin/env bash
# memcheck over a directory of images, in one process: no error and no
# definite or indirect leak. Skipped (77) without valgrind. The runner must
# come from a build without the sanitizers, whose binaries valgrind cannot run.
#   valgrind.sh SUITE_RUNNER DIR
set -euo pipefail
runner=$1 dir=$2
command -v valgrind >/dev/null || { echo "skipped: valgrind not installed"; exit 77; }
exec valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  "$runner" --inline "$dir"
