#!/usr/bin/env python3
"""Puts tiles of two MBTiles files side by side, for the eye: the same tile from each
file, at a level finer than the rendered page and at one coarser, the centre of each
tile magnified twice (nearest neighbour) so that the resampling shows.

    side_by_side.py OURS.mbtiles GDAL2TILES.mbtiles FINE_ZOOM COARSE_ZOOM OUT.png

Columns: OURS, then GDAL2TILES; rows: FINE_ZOOM, then COARSE_ZOOM.
"""
import sqlite3
import sys

import numpy
from osgeo import gdal

gdal.UseExceptions()


def tile(path, zoom, column, row):
    """The tile as 256 x 256 RGBA (opaque where it has no alpha); fully transparent where
    the file has none."""
    with sqlite3.connect(path) as db:
        found = db.execute("SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?",
                           (zoom, column, row)).fetchone()
    if found is None:
        return numpy.zeros((256, 256, 4), numpy.uint8)
    name = "/vsimem/tuile.png"
    gdal.FileFromMemBuffer(name, bytes(found[0]))
    dataset = gdal.Open(name)
    pixels = numpy.full((256, 256, 4), 255, numpy.uint8)
    for band in range(min(dataset.RasterCount, 4)):
        pixels[:, :, band] = dataset.GetRasterBand(band + 1).ReadAsArray()
    gdal.Unlink(name)
    return pixels


def middle_tile(ours, theirs, zoom):
    """A tile both files hold, in the middle of the level."""
    keys = []
    for path in (ours, theirs):
        with sqlite3.connect(path) as db:
            keys.append(set(db.execute("SELECT tile_column, tile_row FROM tiles WHERE zoom_level=?", (zoom,))))
    common = sorted(keys[0] & keys[1])
    return common[len(common) // 2]


def main():
    ours, theirs, fine, coarse, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    gap = 8
    picture = numpy.full((2 * 256 + 3 * gap, 2 * 256 + 3 * gap, 3), 255, numpy.uint8)
    for r, zoom in enumerate((fine, coarse)):
        column, row = middle_tile(ours, theirs, zoom)
        for c, path in enumerate((ours, theirs)):
            pixels = tile(path, zoom, column, row)[64:192, 64:192]
            alpha = pixels[:, :, 3:4] / 255.0
            rgb = (pixels[:, :, :3] * alpha + 255 * (1 - alpha)).astype(numpy.uint8)
            big = rgb.repeat(2, axis=0).repeat(2, axis=1)
            y, x = gap + r * (256 + gap), gap + c * (256 + gap)
            picture[y:y + 256, x:x + 256] = big
    write_png(picture, out)


def write_png(picture, out):
    """An RGB array written as a PNG file."""
    memory = gdal.GetDriverByName("MEM").Create("", picture.shape[1], picture.shape[0], 3, gdal.GDT_Byte)
    for band in range(3):
        memory.GetRasterBand(band + 1).WriteArray(picture[:, :, band])
    gdal.GetDriverByName("PNG").CreateCopy(out, memory)


if __name__ == "__main__":
    main()
