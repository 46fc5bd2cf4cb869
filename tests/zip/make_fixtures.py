#!/usr/bin/env python3
"""Writes the archives the ZIP tests extract, into the folder given as the
first argument.

Three kinds:
  src/            a small tree of files and directories, and tool-*.zip: that
                  tree packed by python3's zipfile, Info-ZIP zip, 7z and bsdtar;
  ok-*.zip        hand-built archives with legal but unusual structure;
  fault-*.zip     hand-built archives with one fault each;
  name-*.zip      one archive per entry name, for the name checks;
  winname-*.zip   the same for names Windows takes for something else;
  bomb-*.zip      entries that share data, as archive bombs do;
plus expect.txt, with a line "NAME OFFSET" for each fixture holding corrupt
Deflate data: where zlib, fed one byte at a time, gives up.

Hand-built archives come from raw_zip below, which writes every field as it
is told, so a fixture can carry exactly one inconsistency.
"""

import io
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import zipfile
import zlib

OUT = sys.argv[1]


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def entry(name, data=b"", method=0, **kw):
    """One entry for raw_zip: name and content; method 8 deflates it. Any
    field can be overridden: crc, csize, usize, flags, creator, ext, payload
    (the bytes after the local header), descriptor (None, "sig", "nosig"),
    descriptor_crc, local_sig, cd_extra, local_extra, cd_header_offset, after
    (bytes written after the entry's data and descriptor), utf8 (whether the
    name is flagged as UTF-8; by default when it holds a byte above 0x7F)."""
    if isinstance(name, str):
        name = name.encode()
    payload = deflate(data) if method == 8 else data
    e = dict(name=name, method=method, payload=payload, crc=crc(data), csize=len(payload),
             usize=len(data), flags=0, creator=(3 << 8) | 20, ext=0o100644 << 16,
             descriptor=None, local_sig=b"PK\x03\x04", cd_extra=b"", local_extra=b"")
    e.update(kw)
    if e["descriptor"] is not None:
        e["flags"] |= 0x8
        e.setdefault("descriptor_crc", crc(data))
    return e


def raw_zip(entries, comment=b"", count=None, comment_len=None, cd_offset=None, prefix=b"",
            zip64=None, cd_order=None):
    """The archive bytes. count, comment_len and cd_offset override the end
    record's fields. zip64, a dict, adds a ZIP64 end record and locator:
    count, and locator_offset to point the locator elsewhere; the classic
    record's fields are then saturated. cd_order lists the entries' indexes
    in the order of their central records."""
    body = bytearray()
    offsets = []
    for e in entries:
        offsets.append(len(body))
        utf8 = e.get("utf8", any(b >= 0x80 for b in e["name"]))
        flags = e["flags"] | (0x800 if utf8 else 0)
        e["_flags"] = flags
        body += e["local_sig"] + struct.pack(
            "<HHHHHIIIHH", 20, flags, e["method"], 0, 0x21,
            0 if e["descriptor"] else e["crc"],
            0 if e["descriptor"] else min(e["csize"], 0xFFFFFFFF),
            0 if e["descriptor"] else min(e["usize"], 0xFFFFFFFF),
            len(e["name"]), len(e["local_extra"]))
        body += e["name"] + e["local_extra"] + e["payload"]
        if e["descriptor"] == "sig":
            body += b"PK\x07\x08"
        if e["descriptor"]:
            body += struct.pack("<III", e["descriptor_crc"], len(e["payload"]), e["usize"])
        body += e.get("after", b"")
    cd_start = len(body)
    order = range(len(entries)) if cd_order is None else cd_order
    for e, off in ((entries[i], offsets[i]) for i in order):
        extra = e["cd_extra"]
        csize, usize, hoff = e["csize"], e["usize"], e.get("cd_header_offset", off)
        body += struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, e["creator"], 20, e["_flags"], e["method"], 0, 0x21,
            e["crc"], csize, usize, len(e["name"]), len(extra), 0, 0, 0, e["ext"], hoff)
        body += e["name"] + extra
    cd_size = len(body) - cd_start
    n = len(entries) if count is None else count
    if zip64 is not None:
        rec = len(body)
        n64 = zip64.get("count", n)
        body += zip64.get("record_sig", b"PK\x06\x06")
        body += struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, n64, n64, cd_size, cd_start)
        body += struct.pack("<IIQI", 0x07064B50, 0, rec, 1)
        n, cd_size_field, cd_off_field = 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF
    else:
        cd_size_field = cd_size
        cd_off_field = cd_start if cd_offset is None else cd_offset
    body += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n & 0xFFFF, n & 0xFFFF, cd_size_field,
                        cd_off_field, len(comment) if comment_len is None else comment_len)
    body += comment
    return prefix + bytes(body)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def make_tree(root):
    """The tree the tools pack. Content is made here, deterministically."""
    rnd = random.Random(20240611)
    words = [b"alpha ", b"beta ", b"gamma\n", b"delta ", b"epsilon ", b"zeta\n"]
    files = {
        "hello.txt": b"hello\n",
        "empty.txt": b"",
        "readonly.txt": b"read only\n",
        "script.sh": b"#!/bin/sh\necho hi\n",
        "dir/nested/deep.txt": b"deep\n" * 3,
        # More than one stream chunk both packed and unpacked.
        "dir/big.txt": b"".join(rnd.choice(words) for _ in range(120000)),
        # Incompressible: Deflate writes stored blocks.
        "dir/random.bin": bytes(rnd.getrandbits(8) for _ in range(300000)),
        "\u00fcn\u00efcode-\u540d\u524d.txt": "unicode name\n".encode(),
    }
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "emptydir"), exist_ok=True)
    os.chmod(os.path.join(root, "readonly.txt"), 0o444)
    os.chmod(os.path.join(root, "script.sh"), 0o755)


def tool_archives(src):
    def run(*args, cwd=src):
        subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)

    def python_zip(name, compression, force_zip64=False, stream=False, comment=b""):
        target = io.BytesIO()
        sink = target
        if stream:
            # An unseekable sink makes zipfile write data descriptors.
            class Unseekable(io.RawIOBase):
                def writable(self):
                    return True

                def write(self, b):
                    return target.write(b)

            sink = Unseekable()
        with zipfile.ZipFile(sink, "w", compression) as zf:
            for dirpath, dirnames, filenames in sorted(os.walk(src)):
                dirnames.sort()
                rel_dir = os.path.relpath(dirpath, src)
                if rel_dir != ".":
                    zf.write(dirpath, rel_dir + "/")
                for fn in sorted(filenames):
                    path = os.path.join(dirpath, fn)
                    arc = os.path.normpath(os.path.join(rel_dir, fn)).replace(os.sep, "/")
                    info = zipfile.ZipInfo.from_file(path, arc)
                    info.compress_type = compression
                    with open(path, "rb") as f, zf.open(info, "w", force_zip64=force_zip64) as w:
                        shutil.copyfileobj(f, w)
            zf.comment = comment
        write(name, target.getvalue())

    python_zip("tool-python-stored.zip", zipfile.ZIP_STORED)
    python_zip("tool-python-deflate.zip", zipfile.ZIP_DEFLATED)
    python_zip("tool-python-zip64.zip", zipfile.ZIP_DEFLATED, force_zip64=True)
    python_zip("tool-python-stream.zip", zipfile.ZIP_DEFLATED, stream=True)
    # The longest comment the format allows.
    python_zip("tool-python-comment.zip", zipfile.ZIP_DEFLATED,
               comment=bytes(b"comment "[i % 8] for i in range(0xFFFF)))
    for name, args in [
        ("tool-infozip.zip", ["zip", "-q", "-r"]),
        ("tool-infozip-zip64.zip", ["zip", "-q", "-r", "-fz"]),
        ("tool-7z.zip", ["7z", "a", "-tzip", "-bd"]),
        ("tool-7z-stored.zip", ["7z", "a", "-tzip", "-bd", "-mx0"]),
        ("tool-bsdtar.zip", ["bsdtar", "--format", "zip", "-cf"]),
    ]:
        target = os.path.join(OUT, name)
        if os.path.exists(target):
            os.remove(target)
        run(*args, target, ".")

    # A Unix symbolic link, stored as one (-y): its data is the link's text.
    links = os.path.join(OUT, "linksrc")
    os.makedirs(links)
    with open(os.path.join(links, "hello.txt"), "wb") as f:
        f.write(b"hello\n")
    os.symlink("hello.txt", os.path.join(links, "link"))
    run("zip", "-q", "-y", os.path.join(OUT, "tool-infozip-symlink.zip"), "hello.txt", "link",
        cwd=links)
    shutil.rmtree(links)


def zlib_gives_up(bad):
    """Where zlib, fed one byte at a time, reports the data corrupt: the
    number of bytes it had taken. None when it does not."""
    d = zlib.decompressobj(-15)
    for i in range(len(bad)):
        try:
            d.decompress(bad[i:i + 1])
        except zlib.error:
            return i + 1
    return None


def corrupt_late():
    """A deflated entry whose stream breaks well after its first 256 KiB of
    output: after a flush to a byte boundary comes a block of the reserved
    type 3."""
    rnd = random.Random(7)
    data = b"".join(rnd.choice([b"one ", b"two ", b"three\n", b"four ", b"five "])
                    for _ in range(150000))
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    good = c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)
    bad = good + b"\x07" + c.compress(b"tail") + c.flush()
    return data, bad, zlib_gives_up(bad)


def corrupt_early(text):
    """A deflated entry with one byte changed near its start, where zlib
    gives up."""
    packed = deflate(text)
    for pos in range(len(packed)):
        for mask in (0xFF, 0x0F, 0xF0, 0x55):
            bad = bytearray(packed)
            bad[pos] ^= mask
            offset = zlib_gives_up(bytes(bad))
            if offset is not None:
                return bytes(bad), offset
    raise SystemExit("no corrupting change found")


def hand_built():
    expect = []
    text = b"the quick brown fox jumps over the lazy dog\n" * 40

    write("ok-crc-zero.zip", raw_zip([entry("a.txt", text, crc=0)]))
    write("ok-dd-sig.zip", raw_zip([
        entry("a.txt", text, method=8, descriptor="sig", crc=0xDEADBEEF),
        entry("b.txt", b"b\n", descriptor="sig", crc=0)]))
    write("ok-dd-nosig.zip", raw_zip([
        entry("a.txt", text, method=8, descriptor="nosig", crc=0xDEADBEEF),
        entry("b.txt", b"b\n", descriptor="nosig", crc=0)]))
    write("ok-prefix.zip", raw_zip([entry("a.txt", text), entry("b.txt", text, method=8)],
                                   prefix=b"#!/bin/sh\nexit 0\n" * 3))
    # 64-bit sizes and offset in the central record, counts in the ZIP64
    # end record; the count there is 65,536 too high, which only the low 16
    # bits see.
    z64 = struct.pack("<HHQQQ", 1, 24, len(text), len(text), 0)
    write("ok-zip64.zip", raw_zip([
        entry("a.txt", text, csize=0xFFFFFFFF, usize=0xFFFFFFFF, cd_header_offset=0xFFFFFFFF,
              cd_extra=z64)],
        zip64={"count": 65537}))

    write("fault-crc-stored.zip", raw_zip([
        entry("ok.txt", b"ok\n"), entry("bad.txt", text, crc=crc(text) ^ 1),
        entry("after.txt", b"after\n")]))
    write("fault-crc-deflate.zip", raw_zip([
        entry("ok.txt", b"ok\n"), entry("bad.txt", text, method=8, crc=crc(text) ^ 1),
        entry("after.txt", b"after\n")]))
    write("fault-dd-crc.zip", raw_zip([
        entry("bad.txt", text, method=8, descriptor="sig", descriptor_crc=crc(text) ^ 1)]))
    write("fault-method12.zip", raw_zip([
        entry("ok.txt", b"ok\n"), entry("sub/m.txt", text, method=12)]))
    write("fault-local-sig.zip", raw_zip([
        entry("ok.txt", b"ok\n"), entry("bad.txt", text, local_sig=b"PK\x03\x03")]))
    one = [entry("a.txt", text)]
    write("fault-dir-outside.zip", raw_zip(one, cd_offset=len(raw_zip(one)) + 10))
    write("fault-count.zip", raw_zip(one, count=2))
    write("fault-comment-length.zip", raw_zip(one, comment=b"note", comment_len=5))
    write("fault-zip64-record.zip", raw_zip(one, zip64={"record_sig": b"PK\x06\x05"}))
    write("fault-zip64-extra.zip", raw_zip([
        entry("a.txt", text, usize=0xFFFFFFFF, cd_extra=struct.pack("<HHI", 1, 4, len(text)))]))
    # The compressed data stops three bytes short of the stream's end.
    packed = deflate(text)
    write("fault-deflate-cut.zip", raw_zip([
        entry("a.txt", text, method=8, payload=packed[:-3], csize=len(packed) - 3)]))
    # The recorded compressed size runs past the end of the archive.
    write("fault-data-past-end.zip", raw_zip([entry("a.txt", text, csize=len(text) + 100000)]))
    write("fault-size-larger.zip", raw_zip([entry("a.txt", text, usize=len(text) + 5)]))
    write("fault-size-smaller.zip", raw_zip([entry("a.txt", text, method=8,
                                                   usize=len(text) - 5)]))
    # The descriptor would start 6 bytes before the end of the data.
    probe = raw_zip([entry("a.txt", b"x", descriptor="nosig")])
    body_len = len(probe) - 30 - len(b"a.txt") - 6
    write("fault-dd-cut.zip", raw_zip([
        entry("a.txt", b"x", descriptor="nosig", csize=body_len, usize=body_len)]))
    data, bad, offset = corrupt_late()
    write("fault-corrupt-late.zip", raw_zip([
        entry("ok.txt", b"ok\n"), entry("big.txt", data, method=8, payload=bad, csize=len(bad)),
        entry("after.txt", b"after\n")]))
    expect.append("fault-corrupt-late.zip %d" % offset)
    # Damaged and cut short: some decoders wait for more input here, zlib
    # sees the damage. (Found by fuzzing the two against each other.)
    bad = b"L\xf3L\x03\x00s\x00"
    write("fault-corrupt-cut.zip", raw_zip([
        entry("a.txt", text, method=8, payload=bad, csize=len(bad))]))
    expect.append("fault-corrupt-cut.zip %d" % zlib_gives_up(bad))
    # A distance code set zlib refuses and ISA-L accepts, in a final block
    # that ends at once: ISA-L makes no bytes where 5 were recorded, and
    # zlib, asked again, says the data is corrupt. (Found by fuzzing.)
    bad = b"\x05\xc11\x01\x00\x00\x0c\xc2\xb0\x7f*j\r\x8a\x7f\rK\xff"
    write("fault-corrupt-lenient.zip", raw_zip([
        entry("a.txt", b"hello", method=8, payload=bad, csize=len(bad))]))
    expect.append("fault-corrupt-lenient.zip %d" % zlib_gives_up(bad))
    bad, offset = corrupt_early(text)
    write("fault-corrupt-early.zip", raw_zip([
        entry("a.txt", text, method=8, payload=bad, csize=len(bad))]))
    expect.append("fault-corrupt-early.zip %d" % offset)

    # Host systems and their attributes.
    def host(system, ext, name, data=b"", **kw):
        return entry(name, data, creator=(system << 8) | 20, ext=ext, **kw)

    write("ok-attrs.zip", raw_zip([
        host(0, 0x10, "dos-dir"),
        host(0, 0x20, "dos-file.txt", b"dos\n"),
        host(0, 0x21, "dos-readonly.txt", b"dos ro\n"),
        host(11, 0x10, "winfs-dir"),
        host(14, 0x01, "vfat-readonly.txt", b"vfat ro\n"),
        host(3, 0o040755 << 16, "unix-dir"),
        host(3, 0o100600 << 16, "unix-600.txt", b"600\n"),
        host(3, 0o100755 << 16, "unix-755.txt", b"755\n"),
        host(3, 0o100444 << 16, "unix-444.txt", b"444\n"),
        host(3, 0o100000 << 16, "unix-000.txt", b"000\n"),
        host(3, 0o120777 << 16, "unix-link", b"../outside/target"),
        host(19, 0o100640 << 16, "mac-640.txt", b"640\n"),
        host(10, 0x10, "ntfs.txt", b"ntfs\n"),
        host(10, 0x10, "ntfs-dir/"),
    ]))
    write("ok-duplicate.zip", raw_zip([entry("same.txt", b"first, longer\n"),
                                       entry("same.txt", b"second\n")]))
    write("ok-empty.zip", raw_zip([]))
    write("fault-dir-over-file.zip", raw_zip([
        entry("a", b"file\n"), host(3, 0o040755 << 16, "a/"), entry("a/x", b"x\n")]))
    write("ok-many.zip", raw_zip([entry("many/%04d.txt" % i, b"%d\n" % i) for i in range(300)]))

    names = {
        "dotdot": "../x", "inner-dotdot": "a/../../x", "abs": "/x", "drive": "C:x",
        "drive-slash": "c:/x", "drive-later": "x/../C:/y", "backslash-abs": "\\x",
        "unc": "\\\\host\\share\\x",
        "backslash-dotdot": "..\\x", "backslash-inner": "a\\..\\..\\x", "nul": "te\0t",
        "resolved": "a/../b", "backslash": "a\\b", "dot": "./c", "double": "d//e",
    }
    for key, name in names.items():
        write("name-%s.zip" % key, raw_zip([entry("first.txt", b"1\n"), entry(name, b"x\n"),
                                            entry("last.txt", b"2\n")]))

    # Names Windows takes for devices, renames or reads as streams; ordinary
    # names elsewhere. The key is the name's hex, so no file name of the
    # fixtures is one of them.
    for name in ["nul", "aux.cfg", "screens/COM7.cfg", "CON", "Lpt9.txt", "com\u00b9.log",
                 "conout$", "nul .txt", "backup.toml.", "trailing ", "dir./x", "file.txt:stream",
                 "backup.toml::$DATA", "console.txt", "com10.txt", "nulx", "a..b", "COM0",
                 "lpt0.txt", "screens/Com0 .cfg", "CLOCK$", "clock$.txt"]:
        write("winname-%s.zip" % name.encode().hex(),
              raw_zip([entry("first.txt", b"1\n"), entry(name, b"x\n"),
                       entry("last.txt", b"2\n")]))
    write("ok-case.zip", raw_zip([entry("Same.txt", b"first, longer\n"),
                                  entry("same.txt", b"second\n")]))

    # Spellings Windows takes for one file: letter case at any level, the
    # characters it maps, code page 437 against UTF-8. One archive each:
    # first.txt, the entries, last.txt.
    # Every byte above 0x7F, in two names: as UTF-8 one name would pass the
    # 255-byte name limit of the Linux file systems Wine writes to.
    cp437_low, cp437_high = bytes(range(0x80, 0xC0)), bytes(range(0xC0, 0x100))
    spellings = {
        "case-file": [entry("usrconfig/backup.toml", b"1\n"),
                      entry("usrconfig/BACKUP.TOML", b"22\n")],
        "case-dir": [entry("usrconfig/backup.toml", b"1\n"),
                     entry("Usrconfig/backup.toml", b"22\n")],
        "case-upper-first": [entry("USRCONFIG/readme.txt", b"1\n"),
                             entry("usrconfig/backup.toml", b"22\n")],
        "case-dir-entry": [entry("a/b/c.txt", b"1\n"), entry("A/", creator=0, ext=0x10)],
        "case-deep": [entry("a/b/c.txt", b"1\n"), entry("a/B/d.txt", b"22\n")],
        "exact-twice": [entry("dir/same.txt", b"1\n"), entry("dir\\same.txt", b"22\n"),
                        entry("dir/./same.txt", b"333\n")],
        "mapped": [entry("screens/a<b.dat", b"1\n"), entry('q"u|o?t*e>', b"22\n"),
                   entry("c\x01t\x1fl", b"333\n")],
        "mapped-meet": [entry("a<b.dat", b"1\n"), entry("a_b.dat", b"22\n")],
        "mapped-dir-meet": [entry("x?/1.txt", b"1\n"), entry("x*/2.txt", b"22\n")],
        "cp437": [entry(b"Gr\x94\xe1e/\x84", b"1\n", utf8=False),
                  entry(b"Gr\x94\xe1e/\x94", b"22\n", utf8=False),
                  entry(b"low-" + cp437_low, b"333\n", utf8=False),
                  entry(b"high-" + cp437_high, b"333\n", utf8=False),
                  entry("caf\u00e9".encode(), b"4444\n", utf8=False)],
        "cp437-meets-utf8": [entry(b"\x84.txt", b"1\n", utf8=False),
                             entry("\u00e4.txt".encode(), b"22\n")],
        "cp437-case": [entry(b"\x84.txt", b"1\n", utf8=False),
                       entry("\u00c4.txt".encode(), b"22\n")],
        "short-name": [entry("controller2.0/usrconfig/backup.toml", b"1\n"),
                       entry("controller2.0/USRC~5O3/backup.toml", b"22\n")],
        "tilde": [entry("a~1/b~2.txt", b"1\n"), entry("a~1/c.txt", b"22\n")],
    }
    for key, entries in spellings.items():
        write("spell-%s.zip" % key, raw_zip([entry("first.txt", b"1\n")] + entries +
                                            [entry("last.txt", b"2\n")]))

    # Central records that share one local entry's data.
    bomb = entry("a.txt", text * 50, method=8)
    write("bomb-shared.zip", raw_zip([
        bomb, dict(bomb, name=b"b.txt", cd_header_offset=0),
        dict(bomb, name=b"c.txt", cd_header_offset=0)]))
    # An entry whose stored data holds another entry, local header and all.
    inner = entry("inner.txt", text)
    inner_bytes = raw_zip([inner])[:30 + len(b"inner.txt") + len(text)]
    outer = entry("outer.txt", inner_bytes)
    write("bomb-nested.zip", raw_zip([
        outer, dict(inner, payload=text, cd_header_offset=30 + len(b"outer.txt"))]))
    # And what is no bomb: entries apart from each other, with data
    # descriptors between, or listed out of order.
    write("ok-apart.zip", raw_zip([
        entry("a.txt", text, after=b"\0" * 30), entry("b.txt", text, method=8, after=b"junk"),
        entry("c.txt", text, descriptor="sig", after=b"\0" * 29), entry("d.txt", text),
        entry("e.txt", text, method=8, descriptor="nosig")], cd_order=[4, 2, 0, 3, 1]))

    # A first entry of 1 MiB stored, more than a pipe holds, then 2 MiB that
    # do not compress, for archives changed while they are extracted.
    gate = b"".join(b"gate line %06d\n" % i for i in range(1 << 16))[:1 << 20]
    noise = random.Random(7).randbytes(2 << 20)
    for key, method in (("stored", 0), ("deflate", 8)):
        write("gate-%s.zip" % key, raw_zip([entry("gate.txt", gate),
                                           entry("big.bin", noise, method=method)]))

    many_entries()

    with open(os.path.join(OUT, "expect.txt"), "w") as f:
        f.write("\n".join(expect) + "\n")


def many_entries():
    """Archives of 400 small files in 16 directories (some listed as
    directory entries, bits of four kinds), with one entry of 1.5 MiB among
    them, each with one fault of its own far into the archive."""
    rnd = random.Random(11)
    modes = [0o100644, 0o100600, 0o100755, 0o100400]

    def base():
        entries = [entry("d%02d/" % d, ext=0o40755 << 16) for d in range(0, 16, 2)]
        for i in range(400):
            size = rnd.randint(100, 3000)
            data = bytes(rnd.choice(b"abcdefgh \n") for _ in range(size))
            entries.append(entry("d%02d/f%04d.txt" % (i % 16, i), data, method=8 if i % 2 else 0,
                                 ext=modes[i % 4] << 16))
            if i == 200:
                entries.append(entry("big/blob.bin", rnd.randbytes(3 << 19), method=8))
        return entries

    def named(entries, i, name):
        entries[i] = entry(name, b"placed by name %d\n" % i, method=8)
        return entries

    write("many-plain.zip", raw_zip(base()))
    e = base()
    e[109] = entry(e[108]["name"], b"the later of two\n")
    e[358] = entry(e[18]["name"], b"the latest of three\n", method=8)
    write("many-duplicates.zip", raw_zip(e))
    e = base()
    e[308]["crc"] ^= 1
    write("many-crc.zip", raw_zip(e))
    write("many-under-file.zip", raw_zip(named(base(), 258, "d03/f0003.txt/inner.txt")))
    write("many-refused.zip", raw_zip(named(base(), 268, "../outside.txt")))
    e = base()
    e[328]["local_sig"] = b"PK\x05\x05"
    write("many-local-sig.zip", raw_zip(e))
    e = base()
    e[338]["method"] = 12
    write("many-method.zip", raw_zip(e))
    # Few entries, but large ones: 17.5 MiB of data that does not compress,
    # the fourth of five entries failing its checksum.
    e = [entry("media/clip%d.bin" % i, rnd.randbytes(7 << 19)) for i in range(5)]
    e[3]["crc"] ^= 1
    write("large-crc.zip", raw_zip(e))


def main():
    if os.path.exists(OUT):
        # Restore write permission so that an earlier run's tree can go.
        for dirpath, dirnames, filenames in os.walk(OUT):
            for fn in filenames:
                p = os.path.join(dirpath, fn)
                if not os.path.islink(p):
                    os.chmod(p, stat.S_IRUSR | stat.S_IWUSR)
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    src = os.path.join(OUT, "src")
    make_tree(src)
    tool_archives(src)
    hand_built()


if __name__ == "__main__":
    main()
