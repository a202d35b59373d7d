#!/usr/bin/env python3
"""Checks a built Windows program of the updater by reading its PE headers and resource directory:
processor, GUI subsystem, imports from Windows' own DLLs only, stripped with the unstripped copy
beside it, and the resources of res/: manifest, icon and version block, all tagged Japanese.

Usage: check-windows-program.py EXE --machine i686|x86_64 --version 1.0.0.0 [--res DIR]

Prints one line per check and exits 1 if any fails. The PE layout is that of Microsoft's
"PE Format" reference (learn.microsoft.com/windows/win32/debug/pe-format); the version block
that of VS_VERSIONINFO, the icon group that of GRPICONDIR (Win32 "Resource File Formats").
"""
import argparse
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

MACHINES = {"i686": 0x014C, "x86_64": 0x8664}
SUBSYSTEM_WINDOWS_GUI = 2
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
RESOURCE_TYPE_NAMES = {RT_ICON: "RT_ICON", RT_GROUP_ICON: "RT_GROUP_ICON",
                       RT_VERSION: "RT_VERSION", RT_MANIFEST: "RT_MANIFEST"}
JAPANESE = 0x0411  # MAKELANGID(LANG_JAPANESE 0x11, SUBLANG_JAPANESE_JAPAN 0x01)
UTF16 = 1200
# The DLLs of Windows itself that the updater may import; anything else would have to be shipped.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll",
               "uxtheme.dll", "ole32.dll", "oleaut32.dll", "bcrypt.dll", "msvcrt.dll",
               "shell32.dll"}
# Windows 7, 8, 8.1 and 10/11 in <supportedOS>.
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}


class Failed(Exception):
    pass


class Pe:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise Failed("no MZ header")
        self.pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[self.pe:self.pe + 4] != b"PE\0\0":
            raise Failed("no PE signature")
        (self.machine, nsections, _, self.symtab, self.nsymbols, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, self.pe + 4)
        opt = self.pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        if self.magic not in (0x10B, 0x20B):
            raise Failed(f"unknown optional header magic {self.magic:#x}")
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        dirs = opt + (96 if self.magic == 0x10B else 112)
        ndirs = struct.unpack_from("<I", d, dirs - 4)[0]
        self.dirs = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(ndirs)]
        self.sections = []
        strtab = self.symtab + 18 * self.nsymbols
        for i in range(nsections):
            off = opt + opt_size + 40 * i
            raw_name = d[off:off + 8].rstrip(b"\0")
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", d, off + 8)
            name = raw_name.decode("ascii", "replace")
            # A long name is "/offset" into the COFF string table, which stripping keeps.
            if name.startswith("/") and name[1:].isdigit():
                start = strtab + int(name[1:])
                name = d[start:d.index(b"\0", start)].decode("ascii", "replace")
            self.sections.append((name, va, vsize, rawptr, rawsize))

    def section(self, name):
        for s in self.sections:
            if s[0] == name:
                return self.data[s[3]:s[3] + min(s[2], s[4])]
        return None

    def offset(self, rva):
        for _, va, vsize, rawptr, rawsize in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rawptr + rva - va
        raise Failed(f"RVA {rva:#x} lies in no section")

    def cstring(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("ascii", "replace")

    def imports(self):
        names = []
        rva, size = self.dirs[1] if len(self.dirs) > 1 else (0, 0)
        if rva:
            off = self.offset(rva)
            while True:
                desc = struct.unpack_from("<IIIII", self.data, off)
                if desc == (0, 0, 0, 0, 0):
                    break
                names.append(self.cstring(desc[3]))
                off += 20
        # Delay-loaded DLLs are imports too.
        rva, size = self.dirs[13] if len(self.dirs) > 13 else (0, 0)
        if rva:
            off = self.offset(rva)
            while True:
                desc = struct.unpack_from("<8I", self.data, off)
                if not any(desc):
                    break
                names.append(self.cstring(desc[1]))
                off += 32
        return names

    def resources(self):
        """[(type, name, language, bytes)] from the three levels of the resource directory."""
        rva, size = self.dirs[2] if len(self.dirs) > 2 else (0, 0)
        if not rva:
            return []
        base = self.offset(rva)
        d = self.data

        def entries(off):
            named, ids = struct.unpack_from("<HH", d, base + off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, base + off + 16 + 8 * i)
                if name & 0x80000000:
                    n = name & 0x7FFFFFFF
                    length = struct.unpack_from("<H", d, base + n)[0]
                    name = d[base + n + 2:base + n + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        out = []
        for rtype, t in entries(0):
            for rname, n in entries(t & 0x7FFFFFFF):
                for lang, leaf in entries(n & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        raise Failed("resource directory deeper than three levels")
                    data_rva, data_size, _, _ = struct.unpack_from("<IIII", d, base + leaf)
                    off = self.offset(data_rva)
                    out.append((rtype, rname, lang, d[off:off + data_size]))
        return out


def parse_version_node(data, pos):
    """One node of a VS_VERSIONINFO tree: (key, value, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_start = pos + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    if value_type == 1:  # text, wValueLength counts characters
        raw = data[p:p + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0")[0]
        p += 2 * value_length
    else:
        value = data[p:p + value_length]
        p += value_length
    p = (p + 3) & ~3
    children = []
    while p < end:
        child = parse_version_node(data, p)
        children.append(child)
        if child[3] <= p:
            raise Failed("malformed version block")
        p = (child[3] + 3) & ~3
    return key, value, children, end


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("--machine", required=True, choices=sorted(MACHINES))
    ap.add_argument("--version", required=True, help="the expected file version, a.b.c.d")
    ap.add_argument("--res", default=os.path.join(os.path.dirname(__file__), "..", "res"))
    args = ap.parse_args()

    failures = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            failures.append(what)
        return ok

    def done():
        if failures:
            print(f"{args.exe}: {len(failures)} check(s) failed:", file=sys.stderr)
            for f in failures:
                print("  " + f, file=sys.stderr)
            sys.exit(1)
        print(f"{args.exe}: all checks passed")

    print(f"== {args.exe}")
    try:
        pe = Pe(args.exe)
    except (OSError, Failed, struct.error, ValueError) as e:
        check(False, f"readable PE file ({e})")
        done()

    check(pe.machine == MACHINES[args.machine],
          f"processor {args.machine} (machine {pe.machine:#06x})")
    check(pe.subsystem == SUBSYSTEM_WINDOWS_GUI, f"GUI subsystem (subsystem {pe.subsystem})")

    try:
        imports = sorted({n.lower() for n in pe.imports()})
    except (Failed, struct.error, ValueError) as e:
        check(False, f"readable import directory ({e})")
        imports = []
    foreign = [n for n in imports if n not in SYSTEM_DLLS]
    check(bool(imports) and not foreign,
          "imports only Windows' own DLLs: " + " ".join(imports) +
          (f" (not Windows': {' '.join(foreign)})" if foreign else ""))

    # Stripped, and the unstripped copy beside it, named in .gnu_debuglink.
    debug_sections = [s[0] for s in pe.sections if s[0].startswith((".debug", ".zdebug"))]
    # PointerToSymbolTable stays set: the string table of the long section names remains.
    check(pe.nsymbols == 0 and not debug_sections,
          f"stripped ({pe.nsymbols} symbols, debug sections: {' '.join(debug_sections) or 'none'})")
    link = pe.section(".gnu_debuglink")
    if check(link is not None, "names its unstripped copy in .gnu_debuglink"):
        name = link[:link.index(b"\0")].decode("utf-8", "replace")
        crc = struct.unpack_from("<I", link, (len(name) + 1 + 3) & ~3)[0]
        debug_path = os.path.join(os.path.dirname(args.exe), name)
        if check(name == os.path.basename(args.exe) + ".debug" and os.path.isfile(debug_path),
                 f"unstripped copy {name} beside it"):
            with open(debug_path, "rb") as f:
                debug_data = f.read()
            check(zlib.crc32(debug_data) == crc, f"{name} is the file the link names (CRC32)")
            try:
                unstripped = Pe(debug_path)
                check(unstripped.nsymbols > 0 and unstripped.section(".text") == pe.section(".text"),
                      f"{name} carries the symbols ({unstripped.nsymbols}) and the same code")
                # The runtime libraries bring debug information of their own; the program's own
                # must be there too.
                lines = b"".join(unstripped.section(n) or b"" for n in
                                 (".debug_line_str", ".debug_str", ".debug_line"))
                check(b"entry_win32.cpp" in lines,
                      f"{name} carries the program's debug information (entry_win32.cpp)")
            except (Failed, struct.error, ValueError) as e:
                check(False, f"{name} is a PE file ({e})")

    try:
        resources = pe.resources()
    except (Failed, struct.error, ValueError) as e:
        check(False, f"readable resource directory ({e})")
        done()

    def type_name(t):
        return RESOURCE_TYPE_NAMES.get(t, str(t))

    other_lang = [f"{type_name(t)} {n} {lang:#06x}" for t, n, lang, _ in resources
                  if lang != JAPANESE]
    check(bool(resources) and not other_lang,
          f"every resource ({len(resources)}) is Japanese, 0x0411" +
          (f" (not: {', '.join(other_lang)})" if other_lang else ""))

    def find(rtype, name=None):
        return [r for r in resources if r[0] == rtype and (name is None or r[1] == name)]

    # The manifest: the file of res/, with what it promises.
    manifests = find(RT_MANIFEST, 1)
    if check(len(manifests) == 1, "one process manifest (RT_MANIFEST 1)"):
        embedded = manifests[0][3]
        with open(os.path.join(args.res, "TollMasterUpdate.manifest"), "rb") as f:
            check(embedded == f.read(), "manifest is res/TollMasterUpdate.manifest")
        try:
            root = ET.fromstring(embedded)
            ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
                  "ws05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                  "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                  "c": "urn:schemas-microsoft-com:compatibility.v1"}
            cc = [a for a in root.iterfind("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
                  if a.get("name") == "Microsoft.Windows.Common-Controls"]
            check(len(cc) == 1 and cc[0].get("version") == "6.0.0.0" and
                  cc[0].get("publicKeyToken") == "6595b64144ccf1df",
                  "manifest: Common Controls 6.0 (the visual-styles progress bar)")
            level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                              "v3:requestedExecutionLevel", ns)
            check(level is not None and level.get("level") == "asInvoker" and
                  level.get("uiAccess") == "false",
                  "manifest: runs as the invoking user (asInvoker, no UI access)")
            settings = "v3:application/v3:windowsSettings/"
            aware = root.findtext(settings + "ws05:dpiAware", namespaces=ns)
            awareness = root.findtext(settings + "ws16:dpiAwareness", namespaces=ns)
            check(aware is not None and aware.strip().lower() == "true/pm",
                  f"manifest: per-monitor DPI aware before Windows 10 1607 (dpiAware {aware})")
            first = (awareness or "").split(",")[0].strip().lower()
            check(first == "permonitorv2",
                  f"manifest: per-monitor v2 DPI awareness (dpiAwareness {awareness})")
            ids = {e.get("Id", "").lower()
                   for e in root.iterfind("c:compatibility/c:application/c:supportedOS", ns)}
            check(SUPPORTED_OS <= ids, "manifest: supports Windows 7, 8, 8.1 and 10/11")
        except ET.ParseError as e:
            check(False, f"manifest is well-formed XML ({e})")

    # The icon: group 101 of res/resource_ids.h with a 32 x 32 and a 16 x 16 image in 16 colours,
    # the images of res/TollMasterUpdate.ico.
    with open(os.path.join(args.res, "resource_ids.h")) as f:
        icon_id = int(re.search(r"#define\s+IDI_TMU_APP\s+(\d+)", f.read()).group(1))
    groups = find(RT_GROUP_ICON, icon_id)
    if check(len(groups) == 1, f"window icon (RT_GROUP_ICON {icon_id})"):
        g = groups[0][3]
        _, kind, count = struct.unpack_from("<HHH", g, 0)
        with open(os.path.join(args.res, "TollMasterUpdate.ico"), "rb") as f:
            ico = f.read()
        ico_images = {}
        for i in range(struct.unpack_from("<H", ico, 4)[0]):
            w, h, colours, _, _, bits, size, off = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
            ico_images[(w or 256, h or 256)] = ico[off:off + size]
        sizes = []
        for i in range(count):
            w, h, colours, _, _, bits, size, rid = struct.unpack_from("<BBBBHHIH", g, 6 + 14 * i)
            w, h = w or 256, h or 256
            sizes.append((w, h))
            images = find(RT_ICON, rid)
            ok = (len(images) == 1 and len(images[0][3]) == size and colours == 16 and bits == 4)
            if ok:
                hdr = struct.unpack_from("<IiiHH", images[0][3], 0)
                ok = hdr[0] == 40 and hdr[1] == w and hdr[2] == 2 * h and hdr[4] == 4
                ok = ok and images[0][3] == ico_images.get((w, h))
            check(ok, f"icon image {w} x {h}, 16 colours, from res/TollMasterUpdate.ico")
        check(kind == 1 and sorted(sizes) == [(16, 16), (32, 32)],
              f"icon has exactly a 32 x 32 and a 16 x 16 image ({sizes})")

    # The version block.
    versions = find(RT_VERSION, 1)
    if check(len(versions) == 1, "version resource (RT_VERSION 1)"):
        try:
            key, fixed, children, _ = parse_version_node(versions[0][3], 0)
            check(key == "VS_VERSION_INFO" and len(fixed) == 52, "version block VS_VERSION_INFO")
            (sig, _, fv_ms, fv_ls, pv_ms, pv_ls, _, _, file_os, file_type, _, _,
             _) = struct.unpack_from("<13I", fixed, 0)
            four = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            check(sig == 0xFEEF04BD and four(fv_ms, fv_ls) == args.version and
                  four(pv_ms, pv_ls) == args.version,
                  f"file and product version {four(fv_ms, fv_ls)}, {four(pv_ms, pv_ls)}")
            check(file_os == 0x40004 and file_type == 1, "an application for Windows NT (32-bit API)")
            strings = {}
            translation = None
            for ckey, _, cchildren, _ in children:
                if ckey == "StringFileInfo":
                    for tkey, _, entries, _ in cchildren:
                        strings[tkey.upper()] = {k: v for k, v, _, _ in entries}
                elif ckey == "VarFileInfo":
                    for vkey, value, _, _ in cchildren:
                        if vkey == "Translation":
                            translation = struct.unpack("<%dH" % (len(value) // 2), value)
            check(translation == (JAPANESE, UTF16),
                  "translation Japanese, UTF-16 (0x0411, 1200): " +
                  (", ".join(f"{v:#06x}" for v in translation) if translation else "none"))
            table = strings.get(f"{JAPANESE:04X}{UTF16:04X}")
            if check(table is not None, f"string table 041104B0 ({' '.join(strings) or 'none'})"):
                expected = {"FileDescription": "料金所マスター更新",
                            "ProductName": "料金所マスター更新",
                            "FileVersion": args.version, "ProductVersion": args.version,
                            "OriginalFilename": "TollMasterUpdate.exe",
                            "InternalName": "TollMasterUpdate"}
                for k, v in expected.items():
                    check(table.get(k) == v, f"{k} {table.get(k)!r}")
                check(bool(table.get("CompanyName")), f"CompanyName {table.get('CompanyName')!r}")
        except (Failed, struct.error, ValueError, UnicodeDecodeError) as e:
            check(False, f"readable version block ({e})")

    done()


if __name__ == "__main__":
    try:
        main()
    except (struct.error, ValueError, IndexError, OSError, AttributeError) as e:
        # A damaged or foreign file: say so, never pass.
        print(f"FAIL  readable program ({type(e).__name__}: {e})", file=sys.stderr)
        sys.exit(1)
