#!/usr/bin/env bash
# Every runtime search path of the ELF files given is absolute or relative
# to the file itself ($ORIGIN): an empty entry or a relative one makes the
# loader look in the current directory first, at every start.
set -euo pipefail
status=0
for f in "$@"; do
  paths=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || continue
  IFS=: read -r -a entries <<<"$paths"
  [ "${paths: -1}" != ":" ] || { echo "$f: empty entry at the end of '$paths'"; status=1; continue; }
  for e in "${entries[@]}"; do
    case "$e" in
      /* | '$ORIGIN' | '$ORIGIN/'*) ;;
      *) echo "$f: entry '$e' of '$paths' is empty or relative"; status=1 ;;
    esac
  done
done
exit $status
