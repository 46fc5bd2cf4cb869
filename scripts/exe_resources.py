#!/usr/bin/env python3
"""Reads the version resource and the application manifest back from a built
corvix.exe and checks them.

Usage: scripts/exe_resources.py EXE VERSION

Fails (exit 1, the reasons on stderr) when the file carries no version
resource or no manifest, when the fixed or the text versions differ from
VERSION (major.minor.patch), when the product name is not corvix, or when the
manifest does not ask for asInvoker, long-path awareness and UTF-8 as the
active code page. On success it
prints what it read.
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24
# The manifest Windows applies when it starts a program.
MANIFEST_ID = 1
# VS_FIXEDFILEINFO.dwSignature
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
# IMAGE_OPTIONAL_HEADER.Magic of a 32-bit and a 64-bit image.
PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B
# Index of the resource table among the data directories.
RESOURCE_DIRECTORY_INDEX = 2

ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
WINDOWS_SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WINDOWS_SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


class Bad(Exception):
    pass


def u16(b, off):
    if off < 0 or off + 2 > len(b):
        raise Bad(f"read past the end at {off}")
    return struct.unpack_from("<H", b, off)[0]


def u32(b, off):
    if off < 0 or off + 4 > len(b):
        raise Bad(f"read past the end at {off}")
    return struct.unpack_from("<I", b, off)[0]


class Image:
    """The sections of a PE file and its resource tree."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Bad("not a PE file (no MZ header)")
        pe = u32(data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise Bad("not a PE file (no PE signature)")
        coff = pe + 4
        sections = u16(data, coff + 2)
        optional_size = u16(data, coff + 16)
        opt = coff + 20
        magic = u16(data, opt)
        if magic == PE32_PLUS_MAGIC:
            directories = opt + 112
        elif magic == PE32_MAGIC:
            directories = opt + 96
        else:
            raise Bad(f"unknown optional header magic {magic:#x}")
        self.rsrc_rva = u32(data, directories + 8 * RESOURCE_DIRECTORY_INDEX)
        self.rsrc_size = u32(data, directories + 8 * RESOURCE_DIRECTORY_INDEX + 4)
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            s = table + 40 * i
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", data, s + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise Bad(f"address {rva:#x} lies in no section")

    def resources(self):
        """{(type, name, language): bytes} for resources named by number."""
        if self.rsrc_rva == 0 or self.rsrc_size == 0:
            return {}
        base = self.offset(self.rsrc_rva)
        found = {}

        def walk(table, path):
            if len(path) > 2:
                raise Bad("resource tree deeper than three levels")
            named = u16(self.data, table + 12)
            numbered = u16(self.data, table + 14)
            for i in range(named + numbered):
                entry = table + 16 + 8 * i
                name = u32(self.data, entry)
                target = u32(self.data, entry + 4)
                key = path + [None if name & 0x80000000 else name]
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key)
                else:
                    leaf = base + target
                    rva, size = u32(self.data, leaf), u32(self.data, leaf + 4)
                    start = self.offset(rva)
                    found[tuple(key)] = self.data[start:start + size]

        walk(base, [])
        return found


def version_tree(b, off=0):
    """One VS_VERSIONINFO-style node: (key, value, children)."""
    length = u16(b, off)
    value_length = u16(b, off + 2)
    is_text = u16(b, off + 4) == 1
    end = off + length
    if length < 6 or end > len(b):
        raise Bad("broken version resource node")
    p = off + 6
    key_chars = []
    while True:
        c = u16(b, p)
        p += 2
        if c == 0:
            break
        key_chars.append(c)
    key = bytes(struct.pack(f"<{len(key_chars)}H", *key_chars)).decode("utf-16-le")
    p = (p + 3) & ~3
    if is_text:
        raw = b[p:p + 2 * value_length]
        value = raw.decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = b[p:p + value_length]
        p += value_length
    p = (p + 3) & ~3
    children = []
    while p < end:
        child, p_next = version_tree(b, p)
        children.append(child)
        p = (p_next + 3) & ~3
    return (key, value, children), end


def check_version(b, want, problems):
    (key, fixed, children), _ = version_tree(b)
    if key != "VS_VERSION_INFO":
        problems.append(f"version resource starts with {key!r}")
        return
    if len(fixed) < 52 or u32(fixed, 0) != FIXED_FILE_INFO_SIGNATURE:
        problems.append("version resource has no fixed file information")
        return
    parts = [int(x) for x in want.split(".")] + [0] * 4
    want_ms = (parts[0] << 16) | parts[1]
    want_ls = (parts[2] << 16) | parts[3]
    for label, off in (("file", 8), ("product", 16)):
        ms, ls = u32(fixed, off), u32(fixed, off + 4)
        got = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        print(f"  fixed {label} version: {got}")
        if (ms, ls) != (want_ms, want_ls):
            problems.append(f"fixed {label} version is {got}, not {want}")
    strings = {}
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, entries in tables:
                for entry_key, entry_value, _ in entries:
                    strings[entry_key] = entry_value
    for name, expected in (("ProductName", "corvix"), ("FileVersion", want),
                           ("ProductVersion", want), ("OriginalFilename", "corvix.exe")):
        got = strings.get(name)
        print(f"  {name}: {got!r}")
        if got != expected:
            problems.append(f"{name} is {got!r}, not {expected!r}")


def check_manifest(b, problems):
    try:
        root = ET.fromstring(b)
    except ET.ParseError as e:
        problems.append(f"manifest is not XML: {e}")
        return
    levels = [e.get("level") for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    aware = [(e.text or "").strip() for e in root.iter(f"{{{WINDOWS_SETTINGS_2016}}}longPathAware")]
    print(f"  requestedExecutionLevel: {levels}")
    code_pages = [(e.text or "").strip()
                  for e in root.iter(f"{{{WINDOWS_SETTINGS_2019}}}activeCodePage")]
    print(f"  longPathAware: {aware}")
    print(f"  activeCodePage: {code_pages}")
    if levels != ["asInvoker"]:
        problems.append(f"execution level is {levels}, not asInvoker")
    if [a.lower() for a in aware] != ["true"]:
        problems.append(f"longPathAware is {aware}, not true")
    if [c.upper() for c in code_pages] != ["UTF-8"]:
        problems.append(f"activeCodePage is {code_pages}, not UTF-8")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    exe, want = argv[1], argv[2]
    problems = []
    try:
        with open(exe, "rb") as f:
            resources = Image(f.read()).resources()
        versions = [v for k, v in resources.items() if k[0] == RT_VERSION]
        manifests = [v for k, v in resources.items() if k[0] == RT_MANIFEST and k[1] == MANIFEST_ID]
        print(f"{exe}:")
        if not versions:
            problems.append("no version resource")
        for v in versions:
            check_version(v, want, problems)
        if len(manifests) != 1:
            problems.append(f"{len(manifests)} application manifests (resource 24/1), not 1")
        else:
            check_manifest(manifests[0], problems)
    except (Bad, OSError) as e:
        problems.append(str(e))
    for p in problems:
        print(f"exe_resources: {exe}: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
