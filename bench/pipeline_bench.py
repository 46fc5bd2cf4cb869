#!/usr/bin/env python3
"""Times whole corvix runs against the tools a user would otherwise use.

  (a) a V1.2 ZIP package whose controller tree holds 5,000 small files:
      corvix (unpack, upgrade the chain, convert) against `unzip -o -q`.
  (b) a legacy project document of about 200 MB: corvix's peak resident
      memory (from /usr/bin/time -v) against 0.8 x size + 32 MiB, and its
      time against `base64 -d` of the document plus `unzip` of its archive.
  (c) a V1.2 ZIP package with 4 x 64 MiB media-like (incompressible) files:
      corvix against `bsdtar -xf` and `unzip`.
For (a) and (c) the bytes each run writes come from /usr/bin/time -v's
"File system outputs" (512-byte blocks), against the unpacked size; the work
directory should be on a disk-backed file system for them to mean anything.
With --before OLD_CORVIX, an older build is timed in the same rounds; with
--cores N, every command runs on the first N cores the script may use (as
on a machine of N cores: corvix then starts threads for N).

Rounds alternate between the tools; the figures are medians.
Usage: bench/pipeline_bench.py CORVIX [--before OLD] [--rounds N] [--work DIR] [--doc-mb M]
                               [--only a|b|c] [--cores N]
"""
import argparse
import base64
import io
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

V12_BACKUP = """Mode = 1
MasterMac = "AA:BB:CC:00:00:01"
BackupMac = "AA:BB:CC:00:00:02"

[[NetPortBackupInfo]]
MasterPort = 1
BackupPort = 2
"""


def small_files_package(path, count=5000, dirs=50):
    rnd = random.Random(1)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("userdata/controller/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.2"}')
        z.writestr("userdata/controller/usrconfig/backup.toml", V12_BACKUP)
        for i in range(count):
            size = rnd.randint(200, 2000)
            text = "".join(rnd.choice("abcdefgh \n") for _ in range(size))
            z.writestr("userdata/controller/data/d%03d/f%05d.cfg" % (i % dirs, i), text)


def media_package(path, count=4, size=64 << 20):
    rnd = random.Random(3)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("userdata/controller/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.2"}')
        z.writestr("userdata/controller/usrconfig/backup.toml", V12_BACKUP)
        for i in range(count):
            with z.open("userdata/controller/media/clip%02d.mp4" % i, "w") as f:
                for _ in range(size >> 20):
                    f.write(rnd.randbytes(1 << 20))


def unpacked_bytes(path):
    with zipfile.ZipFile(path) as z:
        return sum(i.file_size for i in z.infolist())


def blocks_written(cmd, cwd):
    """Bytes the run wrote, from /usr/bin/time -v (after a sync, so earlier
    runs' data is not counted)."""
    os.sync()
    out = subprocess.run(["/usr/bin/time", "-v"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True).stderr
    for line in out.splitlines():
        if "File system outputs" in line:
            return int(line.split(":")[1]) * 512
    raise RuntimeError("no file system outputs in /usr/bin/time output")


def legacy_document(path, archive_path, target_bytes):
    """A document of about target_bytes whose archive is also kept at archive_path."""
    # Base64 twice: the document is 4/3 of the JSON, the JSON about 4/3 of the archive.
    archive_bytes = int(target_bytes * 9 / 16) - (16 << 20)
    rnd = random.Random(2)
    with zipfile.ZipFile(archive_path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("userdata/controller/usrconfig/backup.toml", V12_BACKUP)
        chunk = 16 << 20
        n = 0
        while n * chunk < archive_bytes:
            z.writestr("userdata/controller/blob/part%02d.bin" % n, rnd.randbytes(chunk))
            n += 1
    with open(archive_path, "rb") as f:
        archive = f.read()
    doc = json.dumps({"senderConfig": base64.b64encode(archive).decode("ascii")}).encode()
    del archive
    with open(path, "wb") as f:
        f.write(base64.encodebytes(doc))


def timed(cmd, cwd, stdout=subprocess.DEVNULL):
    # Each tool starts with nothing of the last run's still waiting to reach the disk.
    os.sync()
    time.sleep(0.5)
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def spread(times):
    return " ".join("%.2f" % t for t in times)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def peak_rss_kib(cmd, cwd):
    out = subprocess.run(["/usr/bin/time", "-v"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True).stderr
    for line in out.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    raise RuntimeError("no peak memory in /usr/bin/time output")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corvix")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--work", default=None)
    ap.add_argument("--doc-mb", type=int, default=200)
    ap.add_argument("--only", choices=["a", "b", "c"], default=None, help="run one benchmark")
    ap.add_argument("--before", default=None, help="an older corvix, timed in the same rounds")
    ap.add_argument("--cores", type=int, default=None, help="run everything on this many cores")
    args = ap.parse_args()
    if args.cores:
        cores = sorted(os.sched_getaffinity(0))[:args.cores]
        os.sched_setaffinity(0, cores)
        print("cores:", " ".join(map(str, cores)))
    corvix = os.path.abspath(args.corvix)
    work = args.work or tempfile.mkdtemp(prefix="corvix-bench-")
    os.makedirs(work, exist_ok=True)
    print("load before:", os.getloadavg())

    before = os.path.abspath(args.before) if args.before else None
    if args.only in (None, "a"):
        bench_small_files(corvix, work, args.rounds, before)
    if args.only in (None, "b"):
        bench_legacy(corvix, work, args.rounds, args.doc_mb)
    if args.only in (None, "c"):
        bench_media(corvix, work, args.rounds, before)
    print("load after:", os.getloadavg())
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


def bench_extraction(label, pkg, corvix, work, rounds, before, peers, targets):
    """Times corvix (and the older build) against extraction-only peers, in
    alternating rounds, then the bytes each writes."""
    tools = [("corvix", lambda d: [corvix, pkg], True)]
    if before:
        tools.append(("corvix before", lambda d: [before, pkg], True))
    tools += peers
    times = {name: [] for name, _, _ in tools}
    for _ in range(rounds):
        for name, cmd, in_dir in tools:
            dest = fresh(os.path.join(work, "run-" + name.replace(" ", "-")))
            times[name].append(timed(cmd(dest), dest if in_dir else work))
    med = {name: statistics.median(t) for name, t in times.items()}
    size = unpacked_bytes(pkg)
    print("(%s) %s, unpacked %.1f MB:" % (label[0], label[1:], size / 1e6))
    for name, _, _ in tools:
        print("    %-14s median %.3f s   rounds %s" % (name, med[name], spread(times[name])))
    for peer, bound in targets:
        print("    corvix / %s = %.2f (target <= %.2f)%s" % (
            peer, med["corvix"] / med[peer], bound,
            "; before: %.2f" % (med["corvix before"] / med[peer]) if before else ""))
    for name, cmd, in_dir in tools:
        dest = fresh(os.path.join(work, "run-" + name.replace(" ", "-")))
        written = blocks_written(cmd(dest), dest if in_dir else work)
        print("    %-14s wrote %.1f MB = %.2f x the unpacked size%s" % (
            name, written / 1e6, written / size, " (target <= 1.05)" if name == "corvix" else ""))


def bench_small_files(corvix, work, rounds, before=None):
    pkg = os.path.join(work, "small-files.zip")
    if not os.path.exists(pkg):
        small_files_package(pkg)
    peers = [("unzip", lambda d: ["unzip", "-o", "-q", pkg, "-d", d], False)]
    bench_extraction("a5,000 small files", pkg, corvix, work, rounds, before, peers,
                     [("unzip", 0.55)])


def bench_media(corvix, work, rounds, before=None):
    pkg = os.path.join(work, "media.zip")
    if not os.path.exists(pkg):
        media_package(pkg)
    peers = [("bsdtar", lambda d: ["bsdtar", "-xf", pkg, "-C", d], False),
             ("unzip", lambda d: ["unzip", "-o", "-q", pkg, "-d", d], False)]
    bench_extraction("c4 x 64 MiB media files", pkg, corvix, work, rounds, before, peers,
                     [("bsdtar", 0.6), ("unzip", 1.0)])


def bench_legacy(corvix, work, rounds, doc_mb):
    doc = os.path.join(work, "legacy.doc")
    archive = os.path.join(work, "legacy-archive.zip")
    if not os.path.exists(doc):
        legacy_document(doc, archive, doc_mb << 20)
    size = os.path.getsize(doc)
    c_times, r_times = [], []
    for _ in range(rounds):
        run = fresh(os.path.join(work, "run-corvix"))
        c_times.append(timed([corvix, doc], run))
        dest = fresh(os.path.join(work, "run-unzip"))
        with open(os.devnull, "wb") as null:
            b = timed(["base64", "-d", doc], work, stdout=null)
        r_times.append(b + timed(["unzip", "-o", "-q", archive, "-d", dest], work))
    rss = peak_rss_kib([corvix, doc], fresh(os.path.join(work, "run-corvix")))
    bound = 0.8 * size / 1024 + 32 * 1024
    c, r = statistics.median(c_times), statistics.median(r_times)
    print("    per round, corvix: %s" % spread(c_times))
    print("    per round, base64 -d + unzip: %s" % spread(r_times))
    print("(b) legacy document of %.1f MB: corvix %.3f s, base64 -d + unzip %.3f s, ratio %.2f (target <= 1.5)"
          % (size / 1e6, c, r, c / r))
    print("    peak resident memory %.1f MiB, bound 0.8 x size + 32 MiB = %.1f MiB (%s)"
          % (rss / 1024, bound / 1024, "within" if rss <= bound else "OVER"))


if __name__ == "__main__":
    sys.exit(main())
