#!/usr/bin/env python3
"""Writes the backup packages the end-to-end tests run corvix on.

Usage: make_packages.py OUTPUT_DIR
"""
import base64
import io
import json
import os
import struct
import sys
import zipfile

STAMP = (2024, 5, 1, 12, 0, 0)

V12_BACKUP = """Mode = 1
MasterMac = "AA:BB:CC:00:00:01"
BackupMac = "AA:BB:CC:00:00:02"

[[NetPortBackupInfo]]
MasterPort = 1
BackupPort = 2

[[NetPortBackupInfo]]
MasterPort = 3
BackupPort = 4
"""

V13_BACKUP = """Mode = 2
MasterMac = "AA:BB:CC:00:00:11"
BackupMac = "AA:BB:CC:00:00:12"
MasterName = "hall-a"
BackupName = ""
MasterDeviceKey = ""
BackupDeviceKey = ""

[[NetPortBackupInfo]]
  SubCardId = 8
  NetPortBackupMode = 2

  [[NetPortBackupInfo.NetPortBackupList]]
    MasterPort = 2049
    BackupPort = 2050
"""


def v14_backup(master, backup):
    doc = {"Mode": 1, "NetPortBackupInfo": None, "SubCardBackupInfo": None}
    if master is not None:
        doc["MasterMac"] = master
    if backup is not None:
        doc["BackupMac"] = backup
    return json.dumps(doc, separators=(",", ":"))


def zip_bytes(files, modes=None):
    """A ZIP archive of (name, data) entries; modes maps names to Unix modes,
    or to ("dos", attributes) for entries made on an MS-DOS host."""
    modes = modes or {}
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            mode = modes.get(name)
            if isinstance(mode, tuple):
                info.create_system = 0
                info.external_attr = mode[1]
            else:
                info.create_system = 3
                default = 0o40755 if name.endswith("/") else 0o100644
                info.external_attr = (mode if mode is not None else default) << 16
            z.writestr(info, data)
    return out.getvalue()


def legacy(doc_text, wrap=True):
    """A legacy project document: the Base64 form of a JSON text."""
    raw = doc_text.encode("utf-8")
    if wrap:
        enc = base64.b64encode(raw).decode("ascii")
        return "\r\n".join(enc[i:i + 76] for i in range(0, len(enc), 76)).encode("ascii") + b"\r\n"
    return base64.b64encode(raw)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    c = "userdata/controller/usrconfig/"
    v12 = zip_bytes([
        (c + "versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        (c + "backup.toml", V12_BACKUP),
    ])
    packages = {
        "v12.zip": v12,
        "v12-noversion.zip": zip_bytes([(c + "backup.toml", V12_BACKUP)]),
        "v13.zip": zip_bytes([
            ("userdata/controller2.0/usrconfig/versionInfoConfig.toml", 'ConfigVersion = "V1.3"\n'),
            ("userdata/controller2.0/usrconfig/backup.toml", V13_BACKUP),
        ]),
        "v14.zip": zip_bytes([
            ("userdata/controller3.0/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.4"}'),
            ("userdata/controller3.0/usrconfig/backup.json", v14_backup("M<&>", "B")),
        ]),
        "two-controllers.zip": zip_bytes([
            ("userdata/a/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.4"}'),
            ("userdata/a/usrconfig/backup.json", v14_backup("first", "1")),
            ("userdata/b/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.4"}'),
            ("userdata/b/usrconfig/backup.json", v14_backup("second", "2")),
        ]),
        "no-userdata.zip": zip_bytes([("readme.txt", "no configuration here\n")]),
        "usrconfig-file.zip": zip_bytes([("userdata/ctrl/usrconfig", "a file, not a directory\n")]),
        "no-backup.zip": zip_bytes([
            ("userdata/controller3.0/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.4"}'),
        ]),
        "legacy.doc": legacy(json.dumps({
            "senderConfig": base64.b64encode(v12).decode("ascii"),
            "projectCabinetData": [{"cabIDs": [1, 2], "data": "AAEC", "dataMd5": "x"}],
        })),
        "legacy-oneline.doc": legacy(json.dumps({"senderConfig": base64.b64encode(v12).decode("ascii")}),
                                     wrap=False),
        "not-base64.doc": b"this is not base64 text\n",
        "empty.doc": b"",
        "json-list.doc": legacy("[1,2]"),
        "sender-not-base64.doc": legacy('{"senderConfig":"%%%%"}'),
        "sender-missing.doc": legacy("{}"),
        "sender-not-zip.doc": legacy(json.dumps({"senderConfig": base64.b64encode(b"just text").decode()})),
    }
    # Names in Chinese and accented Latin, as field engineers' packages have.
    u = "userdata/controller/"
    packages["unicode.zip"] = zip_bytes([
        (u + "usrconfig/versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        (u + "usrconfig/backup.toml",
         V12_BACKUP.replace("AA:BB:CC:00:00:01", "主控-é").replace("AA:BB:CC:00:00:02", "备份-ü")),
        (u + "屏幕配置/布局-é.dat", "layout\n"),
        ("项目-Ångström.txt", "project\n"),
    ])
    # A controller tree deep enough that full paths pass 300 characters.
    deep = u + "/".join("level-%02d-%s" % (i, "x" * 24) for i in range(10)) + "/leaf.dat"
    packages["deep.zip"] = zip_bytes([
        (u + "usrconfig/backup.toml", V12_BACKUP),
        (deep, "deep\n"),
    ])
    # Read-only entries, from a Unix host and from an MS-DOS host.
    c3 = "userdata/controller3.0/usrconfig/"
    packages["readonly.zip"] = zip_bytes([
        (c3 + "versionInfoConfig.json", '{"configVersion":"V1.4"}'),
        (c3 + "backup.json", v14_backup("RO", "RW")),
        ("locked/", ""),
        ("locked/unix.txt", "read only\n"),
        ("dos.txt", "read only\n"),
    ], modes={"locked/": 0o40555, "locked/unix.txt": 0o100444, "dos.txt": ("dos", 0x21)})

    # Enough data to fill a small file system, and enough files that a run
    # can be stopped while it copies them.
    big = [(u + "usrconfig/versionInfoConfig.json", '{"configVersion":"V1.2"}'),
           (u + "usrconfig/backup.toml", V12_BACKUP)]
    for i in range(1500):
        big.append((u + "data/d%02d/f%04d.bin" % (i % 30, i), bytes((i * 7 + k) % 251 for k in range(2048))))
    packages["big.zip"] = zip_bytes(big)
    # The same with the data of its thousandth file damaged.
    damaged_big = bytearray(packages["big.zip"])
    with zipfile.ZipFile(io.BytesIO(packages["big.zip"])) as z:
        info = z.getinfo(u + "data/d10/f1000.bin")
    name_len, extra_len = struct.unpack_from("<HH", damaged_big, info.header_offset + 26)
    damaged_big[info.header_offset + 30 + name_len + extra_len + 5] ^= 0x55
    packages["big-damaged.zip"] = bytes(damaged_big)

    # One entry whose data takes a while to write (24 MiB, deflated to little),
    # for stopping a run inside an entry.
    packages["long-entry.zip"] = zip_bytes([
        ("userdata/controller3.0/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.4"}'),
        ("userdata/controller3.0/usrconfig/backup.json", v14_backup("L", "E")),
        ("userdata/controller3.0/firmware.bin", bytes(range(256)) * (24 * 4096)),
    ])

    # An archive whose entry fails its checksum: it starts as a ZIP archive
    # does, and is then read as a legacy document as well.
    stored = io.BytesIO()
    with zipfile.ZipFile(stored, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo(c3 + "backup.json", STAMP), v14_backup("CRC", "BAD"))
    damaged = bytearray(stored.getvalue())
    name_len, extra_len = struct.unpack_from("<HH", damaged, 26)
    damaged[30 + name_len + extra_len] ^= 0x20
    packages["bad-crc.zip"] = bytes(damaged)
    # A V1.2 package whose backup.toml holds Deflate data that breaks at its
    # first bytes (a block of the reserved type 3).
    broken = bytearray(v12)
    with zipfile.ZipFile(io.BytesIO(v12)) as z:
        info = z.getinfo(c + "backup.toml")
    name_len, extra_len = struct.unpack_from("<HH", broken, info.header_offset + 26)
    data_at = info.header_offset + 30 + name_len + extra_len
    broken[data_at] = 0xFF
    broken[data_at + 1] = 0xFF
    packages["corrupt-entry.zip"] = bytes(broken)
    # V1.2 chains with what the upgrade meets in the field: directories of
    # later versions shipped in the package, read-only entries inside the
    # controller, a missing or broken backup.toml, two controllers, and a
    # controller tree a thousand directories deep.
    c2, c3 = "userdata/controller2.0/", "userdata/controller3.0/"
    packages["v12-shipped.zip"] = zip_bytes([
        (c + "versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        (c + "backup.toml", V12_BACKUP),
        (c2 + "usrconfig/backup.toml", V13_BACKUP),
        (c2 + "stale.dat", "from an older upgrade\n"),
        (c3 + "usrconfig/tmp/backup.json", v14_backup("stale", "stale")),
    ])
    packages["v12-readonly.zip"] = zip_bytes([
        (c + "versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        (c + "backup.toml", V12_BACKUP),
        ("userdata/controller/screens/", ""),
        ("userdata/controller/screens/unix.cfg", "read only\n"),
        ("userdata/controller/dos.cfg", "read only\n"),
        ("userdata/controller/open.cfg", "writable\n"),
    ], modes={"userdata/controller/screens/": 0o40555, "userdata/controller/screens/unix.cfg": 0o100444,
              "userdata/controller/dos.cfg": ("dos", 0x21), c + "backup.toml": 0o100400})
    packages["v12-no-backup.zip"] = zip_bytes([
        (c + "versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        ("userdata/controller/screens/main.cfg", "screen\n"),
    ])
    packages["v12-broken-backup.zip"] = zip_bytes([
        (c + "versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        (c + "backup.toml", "Mode = [unclosed\n"),
    ])
    packages["v12-two-controllers.zip"] = zip_bytes([
        (c + "backup.toml", V12_BACKUP),
        ("userdata/controller/data/a.bin", bytes(range(256)) * 4),
        ("userdata/controller-b/usrconfig/backup.toml", V12_BACKUP.replace("01", "0B")),
    ])
    packages["v12-deep-chain.zip"] = zip_bytes([
        (c + "backup.toml", V12_BACKUP),
        ("userdata/controller/" + "d/" * 1000 + "leaf.cfg", "at the bottom\n"),
    ])
    # An entry whose name carries a line feed and a whole fake record after it.
    packages["forged-name.zip"] = zip_bytes([
        (u + "usrconfig/versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        (u + "usrconfig/backup.toml", V12_BACKUP),
        (u + "x\nERROR 2024/01/01 00:00:00 main.cpp:1: input arg:forged.zip err:boom", "x\n"),
    ])

    # Spellings Windows takes for one file, or cannot hold.
    u3 = "userdata/controller3.0/usrconfig/"
    packages["case-twins.zip"] = zip_bytes([
        (u3 + "versionInfoConfig.json", '{"configVersion":"V1.4"}'),
        (u3 + "backup.json", v14_backup("lower", "1")),
        (u3 + "BACKUP.JSON", v14_backup("UPPER", "2")),
    ])
    packages["odd-characters.zip"] = zip_bytes([
        (u3 + "versionInfoConfig.json", '{"configVersion":"V1.4"}'),
        (u3 + "backup.json", v14_backup("M", "B")),
        ("userdata/controller3.0/screens/a<b.dat", "layout\n"),
    ])
    # A name no system can make: a line feed, a screen-clearing escape
    # sequence and a forged line in a directory name too long for any file
    # system (and holding characters Windows refuses).
    packages["hostile-name.zip"] = zip_bytes([
        (u3 + "versionInfoConfig.json", '{"configVersion":"V1.4"}'),
        (u3 + "backup.json", v14_backup("M", "B")),
        ("userdata/\x1b[2J\ncorvix: forged " + "x" * 300 + "/f.dat", "x\n"),
    ])
    # Values of many megabytes that compress to a few kilobytes: a V1.2 Mode
    # of 64,000,000 digits and a V1.4 MasterMac that is a number of
    # 16,000,000 digits.
    packages["long-integer.zip"] = zip_bytes([
        (c + "versionInfoConfig.json", '{"configVersion":"V1.2"}'),
        (c + "backup.toml", "Mode = " + "1" * 64000000 + "\n" + V12_BACKUP.split("\n", 1)[1]),
    ])
    packages["long-number.zip"] = zip_bytes([
        (u3 + "versionInfoConfig.json", '{"configVersion":"V1.4"}'),
        (u3 + "backup.json", '{"MasterMac":' + "1" * 16000000 + ',"BackupMac":"B"}'),
    ])
    for name, data in packages.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
