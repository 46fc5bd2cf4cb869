#!/usr/bin/env python3
"""Peak resident memory and time of whole corvix runs on inputs whose text
is small beside the values it describes, each beside its bound.

  json-empty-objects   ZIP package, V1.4 backup.json of about 60 MB whose
                       unused member is an array of empty objects
                       (bound 4 x backup.json + 64 MiB)
  legacy-cabinets-S    legacy document of S MB whose projectCabinetData is
                       an array of empty objects (bound 0.8 x size + 32 MiB)
  legacy-cabids        legacy document of about 53 MB of cabIDs
                       (bound 0.8 x size + 32 MiB)
  toml-pairs-N         ZIP package, V1.2 backup.toml with N port pairs
                       (bound 8 x backup.toml + 64 MiB)

Peak memory comes from /usr/bin/time -v; times are medians of the rounds.
Usage: bench/memory_bench.py CORVIX [--rounds N] [--work DIR] [--only NAME...]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
MASTER = "AA:BB:CC:00:00:01"
BACKUP = "AA:BB:CC:00:00:02"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import amplifying_inputs  # noqa: E402


def run(corvix, pkg, cwd):
    shutil.rmtree(cwd, ignore_errors=True)
    os.makedirs(cwd)
    start = time.perf_counter()
    out = subprocess.run(["/usr/bin/time", "-v", corvix, pkg], cwd=cwd, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, check=True)
    seconds = time.perf_counter() - start
    rss = None
    for line in out.stderr.splitlines():
        if "Maximum resident set size" in line:
            rss = int(line.split(":")[1]) * 1024
    reported = MASTER in out.stdout and BACKUP in out.stdout
    return rss, seconds, reported


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corvix")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", default=None)
    ap.add_argument("--only", nargs="*", default=None)
    args = ap.parse_args()
    corvix = os.path.abspath(args.corvix)
    work = args.work or tempfile.mkdtemp(prefix="corvix-membench-")
    os.makedirs(work, exist_ok=True)

    # name -> (maker, argument, bound from the measured size)
    legacy_bound = lambda s: 0.8 * s + 32 * MIB
    shapes = [
        ("json-empty-objects", "json-empty-objects", 60_000_000, lambda s: 4 * s + 64 * MIB),
        ("legacy-cabinets-20", "legacy-cabinets", 20_000_000, legacy_bound),
        ("legacy-cabinets-60", "legacy-cabinets", 60_000_000, legacy_bound),
        ("legacy-cabids", "legacy-cabids", 53_000_000, legacy_bound),
        ("toml-pairs-1000000", "toml-pairs", 1_000_000, lambda s: 8 * s + 64 * MIB),
        ("toml-pairs-3000000", "toml-pairs", 3_000_000, lambda s: 8 * s + 64 * MIB),
    ]
    print("load before:", os.getloadavg())
    print("%-20s %10s %12s %12s %10s  %s" % ("input", "size MB", "peak MiB", "bound MiB", "median s", "rounds"))
    for name, shape, amount, bound_of in shapes:
        if args.only and name not in args.only:
            continue
        pkg = os.path.join(work, name + ".pkg")
        size_file = pkg + ".size"
        if not os.path.exists(size_file):
            size = amplifying_inputs.make(shape, amount, pkg)
            with open(size_file, "w") as f:
                f.write(str(size))
        with open(size_file) as f:
            size = int(f.read())
        bound = bound_of(size)
        peaks, times = [], []
        for _ in range(args.rounds):
            rss, seconds, reported = run(corvix, pkg, os.path.join(work, "run"))
            peaks.append(rss)
            times.append(seconds)
        peak = max(peaks)
        print("%-20s %10.1f %12.1f %12.1f %10.2f  %s%s%s" % (
            name, size / 1e6, peak / MIB, bound / MIB, statistics.median(times),
            " ".join("%.2f" % t for t in times), "" if peak <= bound else "  OVER",
            "" if reported else "  (no report)"))
    print("load after:", os.getloadavg())
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
