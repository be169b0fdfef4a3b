#!/usr/bin/env bash
# The shared object must define exactly the functions the public header
# declares: no other function of ours and nothing of stb; and each function
# must have its context form.
set -euo pipefail
lib=$1 header=$2
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sed 's/@.*//' | sort -u)
want=$(grep -oE '\bravelin_[a-z_]+\(' "$header" | tr -d '(' | sort -u)
if [ "$have" != "$want" ]; then
  echo "defined dynamic symbols differ from the header"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
# Every call has its context form; only the default context's own state
# (init, version) and calls that touch no state (walk_takes) have none.
missing=""
for name in $want; do
  case $name in
    ravelin_ctx_* | ravelin_init | ravelin_version | ravelin_walk_takes) continue ;;
  esac
  grep -qx "ravelin_ctx_${name#ravelin_}" <<<"$want" || missing="$missing ravelin_ctx_${name#ravelin_}"
done
if [ -n "$missing" ]; then
  echo "context forms missing:$missing"
  exit 1
fi
echo "exports match the header: $(echo "$want" | tr '\n' ' ')"
