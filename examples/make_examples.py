#!/usr/bin/env python3
"""Writes the sample backup packages in this folder.

  sample-v1.2.zip   controller configuration at V1.2 (legacy backup.toml)
  sample-v1.3.zip   controller configuration at V1.3 (backup.toml with sub-cards)
  sample-v1.4.zip   controller configuration at V1.4 (backup.json)
  sample-legacy.doc a legacy project document carrying sample-v1.2.zip

Run it from anywhere: python3 examples/make_examples.py [output folder]
"""
import base64
import io
import json
import os
import sys
import zipfile

# Fixed timestamps keep the archives byte-for-byte reproducible.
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

V13_BACKUP = """Mode = 1
MasterMac = "AA:BB:CC:00:00:11"
BackupMac = "AA:BB:CC:00:00:12"
MasterName = "hall-a"
BackupName = "hall-b"
MasterDeviceKey = ""
BackupDeviceKey = ""

[[NetPortBackupInfo]]
  SubCardId = 8
  NetPortBackupMode = 2

  [[NetPortBackupInfo.NetPortBackupList]]
    MasterPort = 2049
    BackupPort = 2050
"""

V14_BACKUP = {
    "Mode": 1,
    "MasterMac": "AA:BB:CC:00:00:21",
    "BackupMac": "AA:BB:CC:00:00:22",
    "MasterName": "",
    "BackupName": "",
    "MasterDeviceKey": "",
    "BackupDeviceKey": "",
    "NetPortBackupInfo": [
        {"subCardId": 8, "netPortBackupMode": 1,
         "netPortBackupList": [{"masterPort": 2049, "backupPort": 2051}]}
    ],
    "SubCardBackupInfo": None,
}


def package(files):
    """A ZIP archive, as bytes, holding the given {name: text} entries."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o40755 << 16) if name.endswith("/") else (0o100644 << 16)
            info.create_system = 3
            z.writestr(info, files[name])
    return out.getvalue()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else here
    os.makedirs(out_dir, exist_ok=True)

    v12 = package({
        "userdata/controller/usrconfig/versionInfoConfig.json": '{"configVersion":"V1.2"}',
        "userdata/controller/usrconfig/backup.toml": V12_BACKUP,
        "userdata/controller/screen/layout.dat": "sample screen layout\n",
        "project.info": "sample project\n",
    })
    v13 = package({
        "userdata/controller2.0/usrconfig/versionInfoConfig.toml": 'ConfigVersion = "V1.3"\n',
        "userdata/controller2.0/usrconfig/backup.toml": V13_BACKUP,
    })
    v14 = package({
        "userdata/controller3.0/usrconfig/versionInfoConfig.json": '{"configVersion":"V1.4"}',
        "userdata/controller3.0/usrconfig/backup.json": json.dumps(V14_BACKUP, separators=(",", ":")),
    })
    doc = {
        "senderConfig": base64.b64encode(v12).decode("ascii"),
        "projectCabinetData": [
            {"cabIDs": [1, 2], "data": base64.b64encode(b"cabinet").decode("ascii"), "dataMd5": ""}
        ],
    }
    legacy = base64.encodebytes(json.dumps(doc).encode("utf-8"))

    for name, data in [("sample-v1.2.zip", v12), ("sample-v1.3.zip", v13),
                       ("sample-v1.4.zip", v14), ("sample-legacy.doc", legacy)]:
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
