#!/usr/bin/env bash
# Batch walks over trees of about 1k, 10k and 100k files, whole processes
# timed with hyperfine beside the floor of the same walk and the peers:
#
#   ravelin read -r --no-decode -q -j 1 TREE, -j 8, and the default -j
#   ravelin get -r -t Make -t Model -t DateTimeOriginal --csv -q TREE
#   ravelin_bench --walk-floor TREE      one thread: the tool's walk, and per
#                                        file an open, one 16 KiB pread, a close
#   ravelin_bench --walk-floor TREE --stat
#                                        the same, each file checked to be a
#                                        regular file once open, as the tool
#                                        and the library do
#   ravelin_bench --walk-floor TREE --library
#                                        the same walk, each file's report from
#                                        the library (ravelin_read_at) in place
#                                        of the read: the tool's share shows
#   find TREE -type f -print0 | xargs -0 exiv2 -pa
#   exiftool -csv -Make -Model -DateTimeOriginal -r -q -q TREE
#   exiftool -json -r -q -q TREE         (JSON=1)
#
# A tree of SIZE files is made of hard links to the JPEG, PNG and BMP files
# of the suites (bench/suites.sh, about 200 files, taken in turn): PER_DIR
# files to a directory, FAN directories to a parent. With CAMERA=1 only the
# suite files a camera's Make is read from go in (a dozen): a photo
# archive, each file's EXIF rendered, where the suites' mix holds EXIF in
# one file of nine. With COPIES=1 the files are copies, not links: every
# file's bytes are its own, as in an archive, where a tree of links reads
# the same few hundred files' pages (or, with CAMERA=1, a dozen) from the
# processor's caches over and over, which flatters the floor most. The page cache is
# warmed before timing. Each command is also timed over an empty tree, so
# that "us per file" is net of its start-up. Before timing, the records
# each command writes are counted against the tree's files, so that no
# comparison is of different work. Prints one markdown table, then the
# counts and the load average around each size.
#
#   bench/batch.sh BUILD_DIR           (a build with RAVELIN_BUILD_BENCH=ON)
#
# Settings (environment):
#   SIZES="1000 10000 100000"  tree sizes
#   RUNS=10                    runs of ravelin and the floor (2 warm-ups)
#   PEER_RUNS=3                runs of exiv2 and exiftool (1 warm-up)
#   SLOW_RUNS=1                runs of exiftool at SLOW_FILES files or more
#   SLOW_FILES=50000           (there exiftool takes minutes a run; no warm-up)
#   JSON=0                     1: also exiftool -json -r
#   PER_DIR=250 FAN=20         the tree's shape
#   BATCH_DIR=$TMPDIR          where the trees go (default /tmp)
#   KEEP=0                     1: leave the trees and the hyperfine exports
#   INTERLEAVE=10              rounds of -j 1, the default -j, the library
#                              alone and the floors run in turn
#   CAMERA=0                   1: trees of the suites' camera files only
#   COPIES=0                   1: trees of copies (100,000 files of the
#                              suites take 2.3 GB; of the camera files 15)
set -euo pipefail

build=${1:?usage: bench/batch.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/tools/ravelin"
floor="$build/bench/ravelin_bench"
sizes=${SIZES:-1000 10000 100000}
runs=${RUNS:-10}
peer_runs=${PEER_RUNS:-3}
slow_runs=${SLOW_RUNS:-1}
slow_files=${SLOW_FILES:-50000}
json=${JSON:-0}
per_dir=${PER_DIR:-250}
fan=${FAN:-20}

. "$root/bench/suites.sh"
bench_needs batch.sh "$tool"
[ -x "$floor" ] || { echo "batch.sh: no $floor (build with -DRAVELIN_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d "${BATCH_DIR:-${TMPDIR:-/tmp}}/ravelin-batch.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  trap 'echo "batch.sh: trees and exports kept in $work" >&2' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
# hyperfine splits its commands into words itself.
case "$work" in *[[:space:]\'\"]*) echo "batch.sh: no spaces or quotes in $work, please" >&2; exit 1 ;; esac

suite_images "$root" >"$work/suites.txt" || { echo "batch.sh: cannot list the suites" >&2; exit 1; }
if [ "${CAMERA:-0}" = 1 ]; then
  while IFS= read -r f; do
    "$tool" get -q "$f" Make >/dev/null 2>&1 && "$tool" read -q --no-decode "$f" >/dev/null 2>&1 && printf '%s\n' "$f"
  done <"$work/suites.txt" >"$work/camera.txt" || true
  [ -s "$work/camera.txt" ] || { echo "batch.sh: no camera files in the suites" >&2; exit 1; }
  mv "$work/camera.txt" "$work/suites.txt"
fi

say() { echo "batch.sh: $*" >&2; }
load() { cut -d' ' -f1 /proc/loadavg; }

# The floor is timed right after -j 1, which is held against it: on a shared
# machine the speed of the same walk drifts by a fifth from minute to minute.
keys=(j1 floor floor_stat library j8 jdef get exiv2 exiftool_csv)
[ "$json" = 1 ] && keys+=(exiftool_json)

# The command of a key over a tree.
command_of() {
  local t=$2
  case $1 in
    j1) echo "$tool read -r --no-decode -q -j 1 $t" ;;
    j8) echo "$tool read -r --no-decode -q -j 8 $t" ;;
    jdef) echo "$tool read -r --no-decode -q $t" ;;
    get) echo "$tool get -r -t Make -t Model -t DateTimeOriginal --csv -q $t" ;;
    floor) echo "$floor --walk-floor $t --runs 1" ;;
    floor_stat) echo "$floor --walk-floor $t --runs 1 --stat" ;;
    library) echo "$floor --walk-floor $t --runs 1 --library" ;;
    exiv2) echo "sh -c 'find $t -type f -print0 | xargs -0 -r exiv2 -pa >/dev/null 2>&1'" ;;
    exiftool_csv) echo "exiftool -csv -Make -Model -DateTimeOriginal -r -q -q $t" ;;
    exiftool_json) echo "exiftool -json -r -q -q $t" ;;
  esac
}

# time KEY TREE FILES OUT: hyperfine's export of KEY over TREE to OUT. Some
# suite files are broken on purpose, and every command then exits non-zero
# (-i); the counts below show that each still answered for every file.
time_key() {
  local key=$1 tree=$2 files=$3 out=$4 n=$runs warm=2
  case $key in
    exiv2 | exiftool_*) n=$peer_runs warm=1 ;;
  esac
  if [[ $key == exiftool_* ]] && [ "$files" -ge "$slow_files" ]; then n=$slow_runs warm=0; fi
  # A start-up is a few milliseconds: enough runs to take it away reliably.
  if [ "$files" -eq 0 ] && [ "$n" -lt 20 ] && [[ $key != ex* ]]; then n=20; fi
  hyperfine -N -i --warmup "$warm" --runs "$n" --export-json "$out" "$(command_of "$key" "$tree")" \
    >/dev/null 2>&1 || { say "hyperfine failed on: $(command_of "$key" "$tree")"; exit 1; }
}

# Medians in ms of INTERLEAVE rounds of -j 1, the default -j, the library
# alone and the two floors over tree $1, each round running each command
# once: "KEY MS" lines.
interleave() {
  python3 - "${INTERLEAVE:-10}" "$(command_of j1 "$1")" "$(command_of jdef "$1")" "$(command_of library "$1")" \
    "$(command_of floor_stat "$1")" "$(command_of floor "$1")" <<'EOF'
import shlex, statistics, subprocess, sys, time
rounds, cmds = int(sys.argv[1]), dict(zip(["j1", "jdef", "library", "floor_stat", "floor"], sys.argv[2:7]))
times = {k: [] for k in cmds}
for _ in range(rounds):
    for k, c in cmds.items():
        t = time.perf_counter()
        subprocess.run(shlex.split(c), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[k].append((time.perf_counter() - t) * 1e3)
for k, v in times.items():
    print(k, f"{statistics.median(v):.1f}")
EOF
}

# SIZE hard links (copies with COPIES=1, or where the tree is on another file
# system) under $1.
make_tree() {
  python3 - "$1" "$2" "$per_dir" "$fan" "$work/suites.txt" "${COPIES:-0}" <<'EOF'
import errno, os, shutil, sys
tree, size, per_dir, fan = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
files = open(sys.argv[5]).read().split("\n")[:-1]
copies = sys.argv[6] == "1"
os.makedirs(tree)
for i in range(size):
    src = files[i % len(files)]
    leaf = i // per_dir
    d = os.path.join(tree, f"p{leaf // fan:03d}", f"d{leaf % fan:03d}")
    if i % per_dir == 0:
        os.makedirs(d)
    dst = os.path.join(d, f"{i:06d}-{os.path.basename(src)}")
    if copies:
        shutil.copyfile(src, dst)
        continue
    try:
        os.link(src, dst)
    except OSError as e:
        if e.errno not in (errno.EXDEV, errno.EPERM):
            raise
        shutil.copyfile(src, dst)
EOF
}

# Lines of a command's output, the command's failure for broken files aside.
lines() { { "$@" 2>/dev/null || true; } | wc -l; }

load_start=$(load)
say "$(wc -l <"$work/suites.txt") suite files; $(nproc) CPUs; load average $load_start"

# Start-up: every command over an empty tree.
mkdir "$work/empty"
for key in "${keys[@]}"; do time_key "$key" "$work/empty" 0 "$work/0-$key.json"; done

for size in $sizes; do
  tree="$work/tree-$size"
  make_tree "$tree" "$size"
  files=$(find "$tree" -type f | wc -l)
  say "$files files in $tree; warming the cache"
  find "$tree" -type f -print0 | xargs -0 cat >/dev/null
  before=$(load)
  # What each command answers for: one record a file (the get table and
  # exiftool's CSV add a header line). Untimed, these runs warm up too.
  floor_count=$("$floor" --walk-floor "$tree" --runs 1) || say "the floor could not read every file (above)"
  {
    echo "tree $files"
    echo "floor $(echo "$floor_count" | awk '{print $2}')"
    echo "read-j1 $(lines "$tool" read -r --no-decode -q -j 1 "$tree")"
    echo "read-j8 $(lines "$tool" read -r --no-decode -q -j 8 "$tree")"
    echo "read $(lines "$tool" read -r --no-decode -q "$tree")"
    echo "get $(($(lines "$tool" get -r -t Make -t Model -t DateTimeOriginal --csv -q "$tree") - 1))"
    echo "exiftool-csv $({ exiftool -csv -Make -Model -DateTimeOriginal -r -q -q "$tree" 2>/dev/null || true; } |
      python3 -c 'import csv, sys; print(len(list(csv.reader(sys.stdin))) - 1)')"
  } >"$work/$size-counts.txt"
  for key in "${keys[@]}"; do
    say "$size files: $key"
    # The floor in process, its own median of RUNS walks, just before -j 1.
    if [ "$key" = j1 ]; then "$floor" --walk-floor "$tree" --runs "$runs" >"$work/$size-floor.txt" || true; fi
    time_key "$key" "$tree" "$files" "$work/$size-$key.json"
  done
  # The machine's speed drifts between hyperfine's blocks of runs: -j 1 and
  # the floors again, one run of each in turn, their medians compared.
  interleave "$tree" >"$work/$size-interleaved.txt"
  echo "$files $before $(load)" >"$work/$size-info.txt"
  [ "${KEEP:-0}" = 1 ] || rm -rf "$tree"
done

python3 - "$work" "$(nproc)" "$load_start" "$(load)" "$(hyperfine --version)" "$(exiv2 --version | head -1)" \
  "exiftool $(exiftool -ver)" $sizes <<'EOF'
import json, os, sys

work, cores, load0, load1, *versions = sys.argv[1:8]
sizes = sys.argv[8:]
cores = int(cores)
# -j 8 against -j 1 on a tree of 50,000 files or more: 6 x with 8 cores,
# three quarters of the cores' count on fewer.
SPEEDUP = 6.0 if cores >= 8 else 0.75 * min(8, cores)
SPEEDUP_FILES = 50000
FLOOR_RATIO = 1.5
NAMES = {
    "j1": "`read -r --no-decode -j 1`",
    "j8": "`read -r --no-decode -j 8`",
    "jdef": "`read -r --no-decode` (default -j)",
    "get": "`get -r -t Make -t Model -t DateTimeOriginal --csv`",
    "floor": "floor (`ravelin_bench --walk-floor`)",
    "floor_in": "floor, in process (median of its walks)",
    "floor_stat": "floor with fstat (`--walk-floor --stat`)",
    "library": "the library alone (`--walk-floor --library`)",
    "exiv2": "`find \\| xargs -0 exiv2 -pa`",
    "exiftool_csv": "`exiftool -csv -Make -Model -DateTimeOriginal -r`",
    "exiftool_json": "`exiftool -json -r`",
}
# Each peer beside the ravelin command doing the same job.
PEER_OF = {"exiv2": ("jdef", "ravelin read"), "exiftool_csv": ("get", "ravelin get"),
           "exiftool_json": ("jdef", "ravelin read")}


def hyperfine(name):
    path = os.path.join(work, name + ".json")
    if not os.path.exists(path):
        return None
    r = json.load(open(path))["results"][0]
    return {"ms": r["median"] * 1e3, "runs": len(r["times"])}


def verdict(ok):
    return "met" if ok else "MISSED"


print(f"| files | command | runs | median ms | us per file | ratio | target | verdict |")
print(f"| --- | --- | --- | --- | --- | --- | --- | --- |")
notes, differ = [], False
for size in sizes:
    files, before, after = open(os.path.join(work, f"{size}-info.txt")).read().split()
    files = int(files)
    m = {k: hyperfine(f"{size}-{k}") for k in NAMES}
    start = {k: hyperfine(f"0-{k}") for k in NAMES}
    # Net of the command's start-up (its time over an empty tree).
    per_file = {k: (v["ms"] - start[k]["ms"]) * 1e3 / files for k, v in m.items() if v and start[k]}
    f = open(os.path.join(work, f"{size}-floor.txt")).read().split()
    m["floor_in"], per_file["floor_in"] = {"ms": float(f[3]), "runs": int(f[9])}, float(f[5])
    inter = {k: float(v) for k, v in (line.split() for line in open(os.path.join(work, f"{size}-interleaved.txt")))}
    for k in NAMES:
        if not m.get(k):
            continue
        ratio, target, ok = "", "-", None
        if k == "j1":
            # Held against the floor as a process: one walk in a fresh
            # process, net of its start-up, as -j 1 is measured. The same
            # walk repeated in one process runs faster than a fresh
            # process's first one, so the in-process ratio is shown beside.
            r, r_in = per_file["j1"] / per_file["floor"], per_file["j1"] / per_file["floor_in"]
            ratio = f"{r:.2f} x the floor per file ({r_in:.2f} x in process"
            if per_file.get("floor_stat"):
                ratio += f", {per_file['j1'] / per_file['floor_stat']:.2f} x the floor with fstat"
            ratio += ")"
            target, ok = f"<= {FLOOR_RATIO}", r <= FLOOR_RATIO
        elif k == "library":
            ratio = f"{per_file['library'] / per_file['floor']:.2f} x the floor per file"
        elif k == "j8":
            r = m["j1"]["ms"] / m["j8"]["ms"]
            ratio = f"{r:.2f} x as fast as -j 1"
            if files >= SPEEDUP_FILES:
                target, ok = f">= {SPEEDUP:g}", r >= SPEEDUP
        elif k == "jdef":
            # Over a few files the default runs as -j 1 does, in one
            # process: hyperfine's blocks of runs then differ by the
            # machine's drift alone, and the interleaved rounds judge.
            r = m["jdef"]["ms"] / m["j1"]["ms"]
            ratio, target, ok = f"{r:.2f} x the time of -j 1", "<= 1", r <= 1.0
            if inter.get("jdef") and inter.get("j1"):
                r_in = inter["jdef"] / inter["j1"]
                ratio += f" ({r_in:.2f} x interleaved)"
                ok = r_in <= 1.0
        elif k in PEER_OF:
            ours, label = PEER_OF[k]
            ratio = f"{m[k]['ms'] / m[ours]['ms']:.1f} x the time of {label}"
        cells = [f"{files:,}", NAMES[k], str(m[k]["runs"]), f"{m[k]['ms']:.1f}", f"{per_file[k]:.2f}",
                 ratio, target, "" if ok is None else verdict(ok)]
        print("| " + " | ".join(cells) + " |")
    if inter.get("floor") and inter.get("floor_stat"):
        notes.append(f"{files:,} files, interleaved (medians of whole runs, start-up included): -j 1 "
                     f"{inter['j1']:.1f} ms, {inter['j1'] / inter['floor']:.2f} x the floor "
                     f"({inter['floor']:.1f} ms) and {inter['j1'] / inter['floor_stat']:.2f} x the floor "
                     f"with fstat ({inter['floor_stat']:.1f} ms); the library alone "
                     f"{inter['library']:.1f} ms, {inter['library'] / inter['floor']:.2f} x the floor; "
                     f"the default -j {inter['jdef']:.1f} ms, {inter['jdef'] / inter['j1']:.2f} x -j 1")
    counts = dict(line.split() for line in open(os.path.join(work, f"{size}-counts.txt")))
    bad = [k for k, v in counts.items() if int(v) != files]
    differ = differ or bool(bad)
    notes.append(f"{files:,} files: records " + ", ".join(f"{k} {v}" for k, v in counts.items()) +
                 ("; all agree" if not bad else f"; DIFFERENT: {', '.join(bad)}") +
                 f"; load average {before} before, {after} after")

print()
print(f"us per file: (median - the same command's median over an empty tree) / files. "
      f"{cores} CPUs; load average {load0} at the start, {load1} at the end; " + "; ".join(versions) + ".")
for n in notes:
    print("- " + n)
if differ:
    sys.exit("batch.sh: the commands answered for different numbers of files (see above)")
EOF
