#!/usr/bin/env python3
"""Times whole corvix runs against the tools a user would otherwise use.

  (a) a V1.2 ZIP package whose controller tree holds 5,000 small files:
      corvix (unpack, copy the tree twice, convert) against `unzip -o -q`.
  (b) a legacy project document of about 200 MB: corvix's peak resident
      memory (from /usr/bin/time -v) against 0.8 x size + 32 MiB, and its
      time against `base64 -d` of the document plus `unzip` of its archive.

Rounds alternate between the tools; the figures are medians.
Usage: bench/pipeline_bench.py CORVIX [--rounds N] [--work DIR] [--doc-mb M]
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
    ap.add_argument("--only", choices=["a", "b"], default=None, help="run one of the two benchmarks")
    args = ap.parse_args()
    corvix = os.path.abspath(args.corvix)
    work = args.work or tempfile.mkdtemp(prefix="corvix-bench-")
    os.makedirs(work, exist_ok=True)
    print("load before:", os.getloadavg())

    if args.only != "b":
        bench_small_files(corvix, work, args.rounds)
    if args.only != "a":
        bench_legacy(corvix, work, args.rounds, args.doc_mb)
    print("load after:", os.getloadavg())
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


def bench_small_files(corvix, work, rounds):
    pkg = os.path.join(work, "small-files.zip")
    if not os.path.exists(pkg):
        small_files_package(pkg)
    c_times, u_times = [], []
    for _ in range(rounds):
        run = fresh(os.path.join(work, "run-corvix"))
        c_times.append(timed([corvix, pkg], run))
        dest = fresh(os.path.join(work, "run-unzip"))
        u_times.append(timed(["unzip", "-o", "-q", pkg, "-d", dest], work))
    c, u = statistics.median(c_times), statistics.median(u_times)
    print("(a) 5,000 small files: corvix %.3f s, unzip %.3f s, ratio %.2f (target <= 1.5)" % (c, u, c / u))
    print("    per round, corvix: %s" % spread(c_times))
    print("    per round, unzip:  %s" % spread(u_times))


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
