#!/usr/bin/env python3
"""Makes packages whose text is small beside the values it describes.

  amplifying_inputs.py SHAPE SIZE OUT

SHAPE and SIZE:
  json-empty-objects BYTES   ZIP package; its V1.4 backup.json of about BYTES
                             holds an unused member, an array of empty objects
  json-kept-objects BYTES    the same, with the array as the MasterMac member
  legacy-cabinets BYTES      legacy document of about BYTES whose
                             projectCabinetData is an array of empty objects
  legacy-cabids BYTES        legacy document of about BYTES, one cabinet with
                             that many cabIDs
  legacy-huge BYTES          a file of BYTES that starts as Base64 text (2 MiB
                             of it) and goes on as a hole
  toml-pairs COUNT           ZIP package; its V1.2 backup.toml has COUNT port
                             pairs

Prints the size of the text that carries the amplification: backup.json,
backup.toml, or the document itself.
"""
import base64
import io
import json
import sys
import zipfile

MASTER = "AA:BB:CC:00:00:01"
BACKUP = "AA:BB:CC:00:00:02"
V14_VERSION = ("userdata/controller3.0/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.4"}')


def small_archive():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(*V14_VERSION)
        z.writestr("userdata/controller3.0/usrconfig/backup.json",
                   json.dumps({"MasterMac": MASTER, "BackupMac": BACKUP}))
    return buf.getvalue()


def legacy(out, json_text):
    with open(out, "wb") as f:
        f.write(base64.encodebytes(json_text))


def legacy_prefix():
    return b'{"senderConfig":"' + base64.b64encode(small_archive()) + b'"'


def empty_objects(count):
    return b"[" + b",".join([b"{}"] * count) + b"]"


def backup_json_package(out, text):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(*V14_VERSION)
        z.writestr("userdata/controller3.0/usrconfig/backup.json", text)
    return len(text)


def make(shape, size, out):
    if shape == "json-empty-objects":
        head = json.dumps({"MasterMac": MASTER, "BackupMac": BACKUP})[:-1].encode()
        return backup_json_package(out, head + b',"Unused":' + empty_objects(size // 3) + b"}")
    if shape == "json-kept-objects":
        text = b'{"BackupMac":"' + BACKUP.encode() + b'","MasterMac":' + empty_objects(size // 3) + b"}"
        return backup_json_package(out, text)
    if shape == "legacy-cabinets":
        count = (size * 3 // 4) // 3
        legacy(out, legacy_prefix() + b',"projectCabinetData":' + empty_objects(count) + b"}")
    elif shape == "legacy-cabids":
        count = (size * 3 // 4) // 2
        legacy(out, legacy_prefix() + b',"projectCabinetData":[{"cabIDs":[' +
               b",".join([b"0"] * count) + b"]}]}")
    elif shape == "legacy-huge":
        with open(out, "wb") as f:
            f.write(b"A" * (2 << 20))
            f.truncate(size)
        return size
    elif shape == "toml-pairs":
        head = 'Mode = 1\nMasterMac = "%s"\nBackupMac = "%s"\n' % (MASTER, BACKUP)
        body = "".join("\n[[NetPortBackupInfo]]\nMasterPort = %d\nBackupPort = %d\n"
                       % (i % 60000, i % 60000 + 1) for i in range(size))
        text = (head + body).encode()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("userdata/controller/usrconfig/versionInfoConfig.json", '{"configVersion":"V1.2"}')
            z.writestr("userdata/controller/usrconfig/backup.toml", text)
        return len(text)
    else:
        raise SystemExit("unknown shape " + shape)
    with open(out, "rb") as f:
        f.seek(0, 2)
        return f.tell()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    print(make(sys.argv[1], int(sys.argv[2]), sys.argv[3]))
