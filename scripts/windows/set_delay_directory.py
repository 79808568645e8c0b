#!/usr/bin/env python3
"""Points a PE file's delay-import data directory at its delay-import descriptor.

GNU ld 2.40 links dlltool's delay-import library (the calls are delay-loaded) but leaves
that directory empty: tools then see no delay import, and __HrLoadAllImportsForDll,
which walks the directory, would read the file's header instead.
  set_delay_directory.py EXE NM
"""
import struct
import subprocess
import sys

DELAY_IMPORT = 13
DESCRIPTOR_SIZE = 32


def main(exe: str, nm: str) -> int:
    symbols = subprocess.run([nm, exe], check=True, capture_output=True, text=True).stdout
    found = [int(line.split()[0], 16) for line in symbols.splitlines()
             if line.split()[-1].startswith("__DELAY_IMPORT_DESCRIPTOR_")]
    if len(found) != 1:
        print(f"{exe} : {len(found)} descripteurs d'import différé, un seul attendu", file=sys.stderr)
        return 1
    with open(exe, "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            print(f"{exe} : pas un PE32+", file=sys.stderr)
            return 1
        image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        if count <= DELAY_IMPORT:
            print(f"{exe} : {count} répertoires seulement", file=sys.stderr)
            return 1
        entry = optional + 112 + 8 * DELAY_IMPORT
        struct.pack_into("<II", data, entry, found[0] - image_base, DESCRIPTOR_SIZE)
        f.seek(0)
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
