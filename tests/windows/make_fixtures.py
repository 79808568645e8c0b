#!/usr/bin/python3
"""make_fixtures.py FOLDER: the GeoPDFs that the Windows bundle converts under Wine,
made by the host's GDAL, and where their known points must land.

  carte.pdf         a UTM 31N sheet (1,200 x 900 pixels of 4 m): a soft background and
                    a grid of coloured squares, whose centres are the check points
  carte_cadre.pdf   the same map inside a white collar of 60 points (its neatline: the
                    map's own edges)
  feuille_ouest.pdf, feuille_est.pdf  two sheets of it whose frames overlap, to join
  grande.pdf        a large page, long to draw and to cut: for the stops
  sans_georef.pdf   a PDF without any georeferencing
  pas_un_pdf.pdf    a text file named like a PDF
  points.json       [lon, lat, [r, g, b]] of each square's centre, and the lon/lat of
                    points of the collar (white on the page, outside the neatline)
"""
import json
import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

WEST, NORTH, PIXEL = 448000.0, 5411000.0, 4.0
WIDTH, HEIGHT = 1200, 900
SQUARE, STEP = 60, 200


def raster(path, width, height, pixel, squares):
    y, x = np.mgrid[0:height, 0:width]
    red = (60 + 120 * x / width).astype(np.uint8)
    green = (80 + 100 * y / height).astype(np.uint8)
    blue = np.full((height, width), 150, np.uint8)
    points = []
    if squares:
        for row, top in enumerate(range(100, height - SQUARE, STEP)):
            for column, left in enumerate(range(100, width - SQUARE, STEP)):
                colour = ((40 * column + 20) % 256, (70 * row + 30) % 256, (column * 31 + row * 57) % 256)
                for band, value in zip((red, green, blue), colour):
                    band[top:top + SQUARE, left:left + SQUARE] = value
                cx, cy = left + SQUARE / 2, top + SQUARE / 2
                points.append((WEST + cx * pixel, NORTH - cy * pixel, colour))
    dataset = gdal.GetDriverByName("GTiff").Create(path, width, height, 3, gdal.GDT_Byte)
    dataset.SetGeoTransform([WEST, pixel, 0, NORTH, 0, -pixel])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32631)
    dataset.SetProjection(srs.ExportToWkt())
    for index, band in enumerate((red, green, blue), start=1):
        dataset.GetRasterBand(index).WriteArray(band)
    dataset = None
    return points


def to_lonlat(points):
    utm = osr.SpatialReference()
    utm.ImportFromEPSG(32631)
    wgs84 = osr.SpatialReference()
    wgs84.ImportFromEPSG(4326)
    wgs84.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    utm.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    transform = osr.CoordinateTransformation(utm, wgs84)
    return [list(transform.TransformPoint(x, y)[:2]) + [list(colour)] for x, y, colour in points]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    tif = os.path.join(folder, "carte.tif")
    points = raster(tif, WIDTH, HEIGHT, PIXEL, True)
    # 150 dpi: the page is 576 x 432 points, drawn at 300 dpi by the conversion.
    gdal.Translate(os.path.join(folder, "carte.pdf"), tif, format="PDF", creationOptions=["DPI=150"])
    gdal.Translate(os.path.join(folder, "carte_cadre.pdf"), tif, format="PDF",
                   creationOptions=["DPI=150", "MARGIN=60"])
    # Two sheets of the map, west and east: 700 of its columns each, their frames 40
    # pixels inside them, overlapping by 120 pixels; joined into one map.
    for name, left in (("ouest", 0), ("est", 500)):
        window = os.path.join(folder, name + ".tif")
        gdal.Translate(window, tif, srcWin=[left, 0, 700, HEIGHT])
        x0, x1 = WEST + (left + 40) * PIXEL, WEST + (left + 660) * PIXEL
        y0, y1 = NORTH - 40 * PIXEL, NORTH - (HEIGHT - 40) * PIXEL
        frame = f"POLYGON(({x0} {y0},{x1} {y0},{x1} {y1},{x0} {y1},{x0} {y0}))"
        gdal.Translate(os.path.join(folder, f"feuille_{name}.pdf"), window, format="PDF",
                       creationOptions=["DPI=150", "NEATLINE=" + frame])
        os.remove(window)
    # The same pixels with no georeferencing at all.
    source = gdal.Open(tif)
    plain = gdal.GetDriverByName("MEM").Create("", WIDTH, HEIGHT, 3, gdal.GDT_Byte)
    for index in range(1, 4):
        plain.GetRasterBand(index).WriteArray(source.GetRasterBand(index).ReadAsArray())
    source = None
    gdal.Translate(os.path.join(folder, "sans_georef.pdf"), plain, format="PDF", creationOptions=["DPI=150"])
    plain = None
    os.remove(tif)
    # 4,000 x 3,000 pixels of 1 m at 72 dpi: a page of 4,000 x 3,000 points, 208 million
    # pixels at 300 dpi.
    big = os.path.join(folder, "grande.tif")
    raster(big, 4000, 3000, 1.0, False)
    gdal.Translate(os.path.join(folder, "grande.pdf"), big, format="PDF", creationOptions=["DPI=72"])
    os.remove(big)
    with open(os.path.join(folder, "pas_un_pdf.pdf"), "w") as f:
        f.write("Ceci n'est pas un PDF.\n")
    # The collar: 60 points round the map, 125 of its pixels at 150 dpi; points in its
    # middle, west and north of the map.
    margin = 125 * PIXEL
    collar = [(WEST - margin / 2, NORTH - HEIGHT * PIXEL / 2, (255, 255, 255)),
              (WEST + WIDTH * PIXEL / 2, NORTH + margin / 2, (255, 255, 255))]
    with open(os.path.join(folder, "points.json"), "w") as f:
        json.dump({"squares": to_lonlat(points), "collar": to_lonlat(collar)}, f)


main()
