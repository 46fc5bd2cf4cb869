#!/usr/bin/env python3
"""Times extraction by corvix's Unzip (through the unzip_bench executable)
against Info-ZIP unzip, bsdtar and 7z, side by side on three archive shapes:

  small     20,000 files of 1-8 KiB in 200 directories, Deflate
  deflate   4 files of 64 MiB, Deflate, about 3:1
  stored    the same 4 files, stored

The archives are written once by python3's zipfile into the work folder and
reused. Every round runs every tool once per shape, in an order shuffled
anew each round (so no tool always follows the same one), each into an empty
destination after a sync and a short pause, so that writing back or
discarding an earlier run's data does not land on a later one's time.
Every run goes through /usr/bin/time -v, which gives its peak resident
memory. Prints the median, the fastest and the slowest time of each tool,
each median as a ratio to unzip's and to the fastest other tool's, and the
median peak memory. A benchmark, not a test: it checks nothing but that
every tool succeeds.

usage: unzip_bench.py BENCH_EXE [--work DIR] [--rounds N] [--shapes a,b] [--zlib]
                      [--also NAME=EXE ...]
  BENCH_EXE  the built unzip_bench (build/native/bench/unzip_bench)
  --zlib     also time unzip_bench --zlib (Deflate through zlib)
  --also     also time another unzip_bench build under NAME, for example
             the one before a change, in the same rounds
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

MIB = 1 << 20


def text_base(size, seed):
    """Word-like text that Deflate packs about 3:1."""
    r = random.Random(seed)
    words = ["".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(2, 10)))
             for _ in range(1000)]
    seps = [" ", " ", " ", " ", "\n", ", ", ". "]
    parts, n = [], 0
    while n < size:
        chunk = "".join(w + s for w, s in zip(r.choices(words, k=4096), r.choices(seps, k=4096)))
        parts.append(chunk.encode())
        n += len(parts[-1])
    return b"".join(parts)[:size]


def big_file(base, size, seed):
    """size bytes of 64 KiB slices of base in random order: repeats lie far
    beyond Deflate's 32 KiB window, so the ratio stays that of the text."""
    r = random.Random(seed)
    piece = 64 * 1024
    slots = len(base) // piece
    return b"".join(base[s * piece:(s + 1) * piece]
                    for s in (r.randrange(slots) for _ in range(size // piece)))


def make_inputs(work):
    paths = {s: os.path.join(work, s + ".zip") for s in ("small", "deflate", "stored")}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    print("writing the archives into", work, file=sys.stderr)
    base = text_base(8 * MIB, 1)
    r = random.Random(2)
    tmp = paths["small"] + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as zf:
        for d in range(200):
            for f in range(100):
                size = r.randint(1024, 8192)
                start = r.randrange(len(base) - size)
                zf.writestr("d%03d/f%03d.txt" % (d, f), base[start:start + size])
    os.replace(tmp, paths["small"])
    for shape, method in (("deflate", zipfile.ZIP_DEFLATED), ("stored", zipfile.ZIP_STORED)):
        tmp = paths[shape] + ".part"
        with zipfile.ZipFile(tmp, "w", method) as zf:
            for i in range(4):
                zf.writestr("big%d.txt" % i, big_file(base, 64 * MIB, 10 + i))
        os.replace(tmp, paths[shape])
    return paths


def tools(bench_exe, with_zlib, also):
    t = {
        "corvix": lambda a, d: [bench_exe, a, d],
        "unzip": lambda a, d: ["unzip", "-o", "-q", a, "-d", d],
        "bsdtar": lambda a, d: ["bsdtar", "-xf", a, "-C", d],
        "7z": lambda a, d: ["7z", "x", "-y", "-bd", "-bso0", "-bsp0", "-o" + d, a],
    }
    if with_zlib:
        t["corvix-zlib"] = lambda a, d: [bench_exe, "--zlib", a, d]
    for named_exe in also:
        name, exe = named_exe.split("=", 1)
        t[name] = lambda a, d, exe=os.path.abspath(exe): [exe, a, d]
    return t


PEERS = ("unzip", "bsdtar", "7z")


def run_once(cmd, dest):
    """The run's wall time in seconds and its peak resident memory in KiB."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    os.makedirs(dest)
    os.sync()
    time.sleep(0.5)
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + cmd, check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    peak = 0
    for line in done.stderr.splitlines():
        if "Maximum resident set size" in line:
            peak = int(line.rsplit(":", 1)[1])
    return elapsed, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench_exe")
    ap.add_argument("--work", default="build/unzip-bench")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--shapes", default="small,deflate,stored")
    ap.add_argument("--zlib", action="store_true")
    ap.add_argument("--also", action="append", default=[])
    args = ap.parse_args()
    bench_exe = os.path.abspath(args.bench_exe)
    os.makedirs(args.work, exist_ok=True)
    paths = make_inputs(args.work)
    shapes = args.shapes.split(",")
    named = tools(bench_exe, args.zlib, args.also)
    names = list(named)
    times = {(s, n): [] for s in shapes for n in names}
    peaks = {(s, n): [] for s in shapes for n in names}
    dest = os.path.join(args.work, "out")
    print("load before:", os.getloadavg())
    shuffle = random.Random(3)
    for rnd in range(args.rounds):
        for shape in shapes:
            order = names[:]
            shuffle.shuffle(order)
            for name in order:
                elapsed, peak = run_once(named[name](paths[shape], dest), dest)
                times[(shape, name)].append(elapsed)
                peaks[(shape, name)].append(peak)
        print("round %d done, load %.2f" % (rnd + 1, os.getloadavg()[0]), file=sys.stderr)
    shutil.rmtree(dest, ignore_errors=True)
    print("load after:", os.getloadavg())
    print("%-8s %-12s %9s %9s %9s %8s %8s %9s" % ("shape", "tool", "median s", "min s", "max s",
                                                  "x unzip", "x peer", "peak MiB"))
    for shape in shapes:
        ref = statistics.median(times[(shape, "unzip")])
        peer = min(statistics.median(times[(shape, p)]) for p in PEERS)
        for name in names:
            t = times[(shape, name)]
            med = statistics.median(t)
            peak = statistics.median(peaks[(shape, name)]) / 1024
            print("%-8s %-12s %9.3f %9.3f %9.3f %8.2f %8.2f %9.1f" % (
                shape, name, med, min(t), max(t), med / ref, med / peer, peak))


if __name__ == "__main__":
    main()
