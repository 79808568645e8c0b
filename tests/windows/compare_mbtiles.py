#!/usr/bin/python3
"""compare_mbtiles.py WINDOWS LINUX POINTS [--collar]: the MBTiles that the Windows bundle
made under Wine against the Linux build's from the same GeoPDF and options: the same
tiles, byte for byte or else pixel for pixel within TOLERANCE levels; and, in the
Windows file, each known point of POINTS (make_fixtures.py) in its colour at the deepest
level, and with --collar the collar's points transparent. Prints one line; exit 1 on
any difference beyond that."""
import json
import math
import sqlite3
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
TOLERANCE = 2  # colour levels: the square's centre, far from any edge


def tiles(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return {(z, x, y): bytes(data) for z, x, y, data in
                db.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles")}


def pixels(png):
    name = f"/vsimem/{id(png)}.png"
    gdal.FileFromMemBuffer(name, png)
    try:
        dataset = gdal.Open(name)
        bands = [dataset.GetRasterBand(i + 1).ReadAsArray() for i in range(dataset.RasterCount)]
        table = dataset.GetRasterBand(1).GetColorTable()
    finally:
        gdal.Unlink(name)
    if table is not None:  # a palette: each index its entry's RGBA
        entries = np.array([table.GetColorEntry(i) for i in range(table.GetCount())])
        return entries[bands[0]].astype(np.int16)
    if len(bands) <= 2:  # grey, with or without alpha
        bands = [bands[0]] * 3 + bands[1:]
    if len(bands) == 3:
        bands.append(np.full_like(bands[0], 255))
    return np.dstack(bands).astype(np.int16)


def sample(found, lon, lat):
    """The RGBA at lon/lat at the deepest level, or None where no tile was written."""
    zoom = max(z for z, _, _ in found)
    n = 2 ** zoom
    fx = (lon + 180) / 360 * n
    fy = (1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * n
    x, y = int(fx), int(fy)
    png = found.get((zoom, x, n - 1 - y))
    if png is None:
        return None
    return pixels(png)[int((fy - y) * 256), int((fx - x) * 256)]


def main():
    windows, linux = tiles(sys.argv[1]), tiles(sys.argv[2])
    with open(sys.argv[3]) as f:
        points = json.load(f)
    collar = "--collar" in sys.argv[4:]
    problems = []
    if windows.keys() != linux.keys():
        problems.append(f"tuiles différentes : {len(windows.keys() - linux.keys())} en plus, "
                        f"{len(linux.keys() - windows.keys())} en moins")
    same_bytes = worst = 0
    for key in windows.keys() & linux.keys():
        if windows[key] == linux[key]:
            same_bytes += 1
            continue
        worst = max(worst, int(np.abs(pixels(windows[key]) - pixels(linux[key])).max()))
    if worst > TOLERANCE:
        problems.append(f"écart de {worst} niveaux sur une tuile")
    landed = 0
    for lon, lat, colour in points["squares"]:
        value = sample(windows, lon, lat)
        if value is None or value[3] != 255 or np.abs(value[:3] - np.array(colour)).max() > TOLERANCE:
            problems.append(f"point {lon:.5f}, {lat:.5f} : {None if value is None else value.tolist()} "
                            f"au lieu de {colour}")
        else:
            landed += 1
    if collar:
        for lon, lat, _ in points["collar"]:
            value = sample(windows, lon, lat)
            if value is not None and value[3] != 0:
                problems.append(f"cadre {lon:.5f}, {lat:.5f} : {value.tolist()} au lieu de transparent")
    print(f"{len(windows)} tuiles ({len(linux)} sous Linux), {same_bytes} identiques octet pour octet, "
          f"écart maximal {worst} niveaux ; {landed}/{len(points['squares'])} points à leur place"
          + ("".join("\n  " + p for p in problems)))
    sys.exit(1 if problems else 0)


main()
