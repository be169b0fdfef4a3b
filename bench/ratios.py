#!/usr/bin/env python3
"""Per-file medians and ratios to the baselines from one ravelin_bench run.

Usage:
  ravelin_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
                --benchmark_format=json > run.json
  bench/ratios.py run.json            # plain text
  bench/ratios.py --markdown run.json # tables for bench/README.md
  bench/ratios.py --real run.json     # wall-clock instead of CPU time

Benchmark names are OP/GROUP/FILE. A benchmark's time is the median of its
repetitions; a ratio is taken per file, and the figure held against a target
is the median of those ratios over the files of a group. CPU time is the
default: on a shared machine it is far less disturbed by other processes
than wall-clock time, and every operation measured is CPU-bound (files come
from the page cache). The writes that keep the image data are the
exception: they are held to their baselines in wall-clock time always,
since most of their cost is the fsync's wait for the disk, which CPU time
does not see.
"""
import json
import statistics
import sys
from collections import defaultdict

QUERIES = ["Make", "0x0110", "GPSLatitude", "Keywords"]
WRITES = ["set:Artist", "set:GPS:latitude", "copy", "strip"]
# The writers keeping the image data, with the libexiv2 edit of each.
KEPT_WRITES = [("kept.set:Artist", "exiv2.set:Artist"), ("kept.copy", "exiv2.copy"),
               ("kept.remove:GPS", "exiv2.remove:GPS"), ("kept.strip", "exiv2.strip")]
JPEG_GROUPS = {"camera", "jpeg", "large", "photo"}
SCALE_TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def load(path, field):
    with open(path) as f:
        doc = json.load(f)
    runs = defaultdict(list)
    medians = {}
    errors = {}
    for b in doc["benchmarks"]:
        name = b.get("run_name", b["name"]).removesuffix("/real_time")
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        us = b[field] * SCALE_TO_US[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = us
        else:
            runs[name].append(us)
    times = {n: statistics.median(v) for n, v in runs.items()}
    times.update(medians)  # the library's own median when it reported one
    table = defaultdict(dict)  # (group, file) -> op -> us
    for name, us in times.items():
        op, group, file = name.split("/", 2)
        table[(group, file)][op] = us
    return doc.get("context", {}), table, errors


def ratio_specs(field):
    """(label, target or None, groups held to it or None for all, numerator,
    denominators, time field)."""
    specs = []
    for q in QUERIES:
        specs.append((f"get:{q} / libexiv2", 0.5, None, f"get:{q}", [f"exiv2.get:{q}"]))
    specs.append(("gps / libexiv2", 0.5, None, "gps", ["exiv2.gps"]))
    specs.append(("get_many (4 tags) / libexiv2 reading them", 0.5, None, "get_many", ["exiv2.get_many"]))
    specs.append(("get_many (4 tags) / get of each", None, None, "get_many", [f"get:{q}" for q in QUERIES]))
    for q in QUERIES:
        specs.append((f"get_mem:{q} / get:{q} (file)", 1.0, None, f"get_mem:{q}", [f"get:{q}"]))
    for q in QUERIES:
        specs.append((f"get_mem:{q} / libexiv2 from memory", None, None, f"get_mem:{q}",
                      [f"exiv2.get_mem:{q}"]))
    for q in QUERIES:
        specs.append((f"get:{q} / whole-file read", 0.3, {"camera"}, f"get:{q}", ["base.read_whole"]))
    specs.append(("gps / whole-file read", 0.3, {"camera"}, "gps", ["base.read_whole"]))
    specs.append(("read / (whole-file read + decode)", 1.05, None, "read",
                  ["base.read_whole", "base.stb_decode"]))
    for w in WRITES:
        specs.append((f"{w} / (decode + encode)", 1.05, JPEG_GROUPS, w, ["base.stb_decode_encode"]))
    specs = [s + (field,) for s in specs]
    real = "real_time"
    for w, peer in KEPT_WRITES:
        specs.append((f"{w} / (read + write + fsync)", 1.5, None, w, ["base.read_write_fsync"], real))
        specs.append((f"{w} / libexiv2 edit", 1.0, None, w, [peer], real))
        specs.append((f"{w} / (read + replace)", None, None, w, ["base.read_replace"], real))
    specs.append(("kept.set:Artist / libexiv2 edit of a new file", None, None, "kept.set:Artist",
                  ["exiv2.new_file_set:Artist"], real))
    specs.append(("kept.set:Artist / set:Artist (pixels re-encoded)", None, None, "kept.set:Artist",
                  ["set:Artist"], real))
    return specs


def print_table(title, cols, table, markdown, fmt_row):
    """Per-file medians of the columns some file has."""
    cols = [c for c in cols if any(c in ops for ops in table.values())]
    rows = [(k, ops) for k, ops in sorted(table.items()) if any(c in ops for c in cols)]
    if not rows:
        return
    header = ["group", "file"] + cols
    print(title)
    print()
    if markdown:
        print(fmt_row(header))
        print(fmt_row(["---"] * len(header)))
    else:
        print("  ".join(f"{h:>14}" for h in header))
    for (group, file), ops in rows:
        cells = [group, file] + [f"{ops[c]:.1f}" if c in ops else "-" for c in cols]
        print(fmt_row(cells) if markdown else "  ".join(f"{c[:14]:>14}" for c in cells))
    print()


def main(argv):
    markdown = "--markdown" in argv
    paths = [a for a in argv[1:] if not a.startswith("--")]
    if len(paths) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    field = "real_time" if "--real" in argv else "cpu_time"
    context, table, errors = load(paths[0], field)
    tables = {field: table, "real_time": load(paths[0], "real_time")[1]}

    def fmt_row(cells):
        return ("| " + " | ".join(cells) + " |") if markdown else "  ".join(f"{c:>14}" for c in cells)

    print(f"machine: {context.get('num_cpus', '?')} CPUs, {context.get('cpu_model', '?')}, "
          f"libexiv2: {context.get('exiv2', '?')}, run {context.get('date', '?')}")
    print()

    cols = ["base.read_whole", "base.stb_decode", "base.stb_decode_encode", "exiv2.get:Make", "exiv2.gps",
            "exiv2.get_mem:Make", "get:Make", "get_mem:Make", "get:Keywords", "gps", "read", "set:Artist", "copy",
            "strip"]
    print_table(f"Per-file medians ({field.replace('_', ' ')}, microseconds):", cols, table, markdown, fmt_row)
    kept_cols = ["base.read_write_fsync", "base.read_replace"] + [c for pair in KEPT_WRITES for c in pair] + [
        "exiv2.new_file_set:Artist", "set:Artist"]
    print_table("Writes keeping the image data, per-file medians (real time, microseconds):", kept_cols,
                tables["real_time"], markdown, fmt_row)

    # Ratios per file, then their median per group and target.
    per = defaultdict(list)  # (label, group) -> [ratio]
    specs = ratio_specs(field)
    for label, _, _, num, dens, f in specs:
        for (group, file), ops in tables[f].items():
            if num in ops and all(d in ops for d in dens):
                per[(label, group)].append(ops[num] / sum(ops[d] for d in dens))
    print("Medians over the files of a group of the per-file ratios:")
    print()
    header = ["ratio", "group", "files", "median", "max", "target", "verdict"]
    if markdown:
        print(fmt_row(header))
        print(fmt_row(["---"] * len(header)))
    failed = 0
    for label, target, groups, _, _, _ in specs:
        for group in sorted({g for (l, g) in per if l == label}):
            vals = per[(label, group)]
            med = statistics.median(vals)
            held = target is not None and (groups is None or group in groups)
            verdict = ("met" if med <= target else "MISSED") if held else "(no target)"
            failed += verdict == "MISSED"
            cells = [label, group, str(len(vals)), f"{med:.3f}", f"{max(vals):.3f}",
                     f"<= {target}" if held else "-", verdict]
            print(fmt_row(cells) if markdown else f"  {label:<40} {group:<7} {len(vals):>3} "
                  f"{med:>8.3f} {max(vals):>8.3f}  {cells[5]:<8} {verdict}")
    if errors:
        print()
        print("Benchmarks that reported an error:")
        for name, msg in sorted(errors.items()):
            print(f"  {name}: {msg}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
