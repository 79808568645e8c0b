#!/usr/bin/python3
"""Shows what cropping the collar does to a tile across a sheet's neatline: a piece of the
benchmark map made into a sheet with a white margin and a neatline inside the image,
converted with and without --crop-collar; the same tile of each, side by side over a
checkerboard where it is transparent.

    collar_picture.py MAP.pdf CONVERTER OUT.png
"""
import os
import subprocess
import sys
import tempfile

import numpy
from osgeo import gdal, osr

from side_by_side import tile, write_png

gdal.UseExceptions()

ZOOMS = (14, 15, 16)
ORIGIN = 20037508.342789244


def over_checkerboard(pixels):
    y, x = numpy.mgrid[0:256, 0:256]
    board = numpy.where(((x // 16 + y // 16) % 2)[:, :, None] == 0, 255, 204).astype(numpy.float64)
    alpha = pixels[:, :, 3:4] / 255.0
    return (pixels[:, :, :3] * alpha + board * (1 - alpha)).astype(numpy.uint8)


def main():
    source, converter, out = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as work:
        # A piece of the map as a sheet: a white margin and, 150 pixels inside the
        # image's edges, the neatline.
        piece = os.path.join(work, "morceau.tif")
        gdal.Translate(piece, source, srcWin=[2000, 1500, 1200, 900])
        info = gdal.Info(piece, format="json")
        left, top = info["geoTransform"][0], info["geoTransform"][3]
        size = info["geoTransform"][1]
        inset = 150 * size
        west, east = left + inset, left + (1200 * size) - inset
        north, south = top - inset, top - (900 * size) + inset
        neatline = f"POLYGON(({west} {north},{east} {north},{east} {south},{west} {south},{west} {north}))"
        sheet = os.path.join(work, "feuille.pdf")
        gdal.Translate(sheet, piece, format="PDF", creationOptions=["MARGIN=40", "NEATLINE=" + neatline, "DPI=150"])

        outputs = []
        for name, extra in (("avant.mbtiles", []), ("apres.mbtiles", ["--crop-collar"])):
            path = os.path.join(work, name)
            subprocess.run([converter, sheet, path, "--min-zoom", str(ZOOMS[0]), "--max-zoom", str(ZOOMS[-1])] + extra,
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            outputs.append(path)

        # The tile across the neatline's west edge, a third of the way down, at the level
        # where the edge falls nearest the tile's middle.
        lambert = osr.SpatialReference()
        lambert.ImportFromWkt(info["coordinateSystem"]["wkt"])
        mercator = osr.SpatialReference()
        mercator.ImportFromEPSG(3857)
        x, y, _ = osr.CoordinateTransformation(lambert, mercator).TransformPoint(west, north - (north - south) / 3)

        def place(zoom):
            span = 2 * ORIGIN / 2 ** zoom
            return (x + ORIGIN) / span, (y + ORIGIN) / span

        zoom = min(ZOOMS, key=lambda z: abs(place(z)[0] % 1 - 0.5))
        column, row = (int(v) for v in place(zoom))

        gap = 8
        picture = numpy.full((256 + 2 * gap, 2 * 256 + 3 * gap, 3), 255, numpy.uint8)
        for c, path in enumerate(outputs):
            picture[gap:gap + 256, gap + c * (256 + gap):gap + c * (256 + gap) + 256] = over_checkerboard(
                tile(path, zoom, column, row))
        write_png(picture, out)


if __name__ == "__main__":
    main()
