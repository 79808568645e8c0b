#!/usr/bin/env python3
"""Keeps the conversion library's layout: only the job (and the batch, jobs one after
another) at the top of conversion/, and
each stage folder including only the folders below it, so that no include goes back up."""
import pathlib
import re
import sys

# From the top down: a folder may include the folders after it, never those before.
ORDER = ["gdal2tiles", "tiling", "render", "mbtiles", "source", "job", "files", "tools", "common"]
TOP_FILES = {"CMakeLists.txt", "geopdf_tile_converter_backend.h", "geopdf_tile_converter_backend.cpp",
             "map_batch.h", "map_batch.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"conversion/([^"]+)"', re.MULTILINE)


def main(root: pathlib.Path) -> int:
    conversion = root / "conversion"
    faults = []
    for entry in sorted(conversion.iterdir()):
        if entry.is_file() and entry.name not in TOP_FILES:
            faults.append(f"conversion/{entry.name}: a file at the top, beside the job")
        if entry.is_dir() and entry.name not in ORDER:
            faults.append(f"conversion/{entry.name}/: a folder missing from the order")
    for path in sorted(conversion.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == conversion:
            continue
        folder = path.relative_to(conversion).parts[0]
        if folder not in ORDER:
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = included.split("/")[0] if "/" in included else None
            if target is None:
                faults.append(f"{path.relative_to(root)}: includes the job ({included})")
            elif target != folder and (target not in ORDER or ORDER.index(target) < ORDER.index(folder)):
                faults.append(f"{path.relative_to(root)}: includes {included}, above it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)))
