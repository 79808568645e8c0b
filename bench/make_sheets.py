#!/usr/bin/python3
"""Cuts the bench map into the four sheets of a series, as pilots receive them.

The map's page drawn at its own 150 dpi, cut 2 x 2 into sheets whose frames overlap by
150 pixels, each framed by a collar of 80 pixels (pale paper, a black frame line) and
its NEATLINE; the north-east and south-west sheets reprojected to UTM 31N. Usage:
make_sheets.py MAP.pdf FOLDER (writes FOLDER/feuille-1.pdf ... feuille-4.pdf).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

COLLAR, OVERLAP = 80, 150


def main():
    source, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        page = os.path.join(work, "page.tif")
        gdal.SetConfigOption("GDAL_PDF_DPI", "150")
        gdal.Translate(page, source)
        gdal.SetConfigOption("GDAL_PDF_DPI", None)
        ds = gdal.Open(page)
        width, height = ds.RasterXSize, ds.RasterYSize
        gt = ds.GetGeoTransform()
        srs = osr.SpatialReference(wkt=ds.GetProjection())
        utm = osr.SpatialReference()
        utm.ImportFromEPSG(32631)
        for s in (srs, utm):
            s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        to_utm = osr.CoordinateTransformation(srs, utm)
        mid_x, mid_y = width // 2, height // 2
        columns = [(COLLAR, mid_x + OVERLAP // 2), (mid_x - OVERLAP // 2, width - COLLAR)]
        rows = [(COLLAR, mid_y + OVERLAP // 2), (mid_y - OVERLAP // 2, height - COLLAR)]
        number = 0
        for row in rows:
            for column in columns:
                number += 1
                (fx0, fx1), (fy0, fy1) = column, row
                x0, y0 = fx0 - COLLAR, fy0 - COLLAR
                w, h = fx1 - fx0 + 2 * COLLAR, fy1 - fy0 + 2 * COLLAR
                rgb = ds.ReadAsArray(x0, y0, w, h)[:3].copy()
                inside = np.zeros((h, w), bool)
                inside[COLLAR:h - COLLAR, COLLAR:w - COLLAR] = True
                for band in range(3):
                    rgb[band][~inside] = 244
                line = np.zeros((h, w), bool)
                line[COLLAR - 4:h - COLLAR + 4, COLLAR - 4:w - COLLAR + 4] = True
                line &= ~inside
                for band in range(3):
                    rgb[band][line] = 20
                sheet_gt = [gt[0] + x0 * gt[1], gt[1], 0, gt[3] + y0 * gt[5], 0, gt[5]]
                sheet = os.path.join(work, "feuille-%d.tif" % number)
                out = gdal.GetDriverByName("GTiff").Create(sheet, w, h, 3, gdal.GDT_Byte)
                out.SetGeoTransform(sheet_gt)
                out.SetProjection(srs.ExportToWkt())
                for band in range(3):
                    out.GetRasterBand(band + 1).WriteArray(rgb[band])
                out = None
                corners = [(sheet_gt[0] + px * gt[1], sheet_gt[3] + py * gt[5])
                           for px, py in ((COLLAR, COLLAR), (w - COLLAR, COLLAR), (w - COLLAR, h - COLLAR),
                                          (COLLAR, h - COLLAR))]
                pdf = os.path.join(folder, "feuille-%d.pdf" % number)
                if number in (2, 3):
                    warped = os.path.join(work, "feuille-%d-utm.tif" % number)
                    gdal.Warp(warped, sheet, dstSRS="EPSG:32631", resampleAlg="bilinear", dstAlpha=True)
                    turned_frame(warped, [to_utm.TransformPoint(x, y)[:2] for x, y in corners], pdf, work)
                    continue
                ring = ",".join("%.3f %.3f" % point for point in corners + corners[:1])
                subprocess.run(["gdal_translate", "-q", "-of", "PDF", "-co", "DPI=150", "-co", "COMPRESS=JPEG",
                                "-co", "JPEG_QUALITY=90", "-co", "NEATLINE=POLYGON((%s))" % ring, sheet, pdf],
                               check=True)


def turned_frame(raster, corners, pdf, work):
    """The reprojected sheet as an exporter writes it: its frame turned on the page, a
    polygon in page units (GDAL's plain writer only takes a frame square to the page)."""
    ds = gdal.Open(raster)
    gt = ds.GetGeoTransform()
    w, h = ds.RasterXSize, ds.RasterYSize
    points = 72 / 150
    width, height = w * points, h * points

    def page(x, y):  # a point of the raster's system in page units, from the bottom left
        return (x - gt[0]) / gt[1] * points, height - (y - gt[3]) / gt[5] * points

    ring = ",".join("%.3f %.3f" % page(x, y) for x, y in corners + corners[:1])
    # The control points at the frame's corners, as exporters place them.
    points_xml = "\n".join('<ControlPoint x="%.3f" y="%.3f" GeoX="%.3f" GeoY="%.3f"/>' % (*page(x, y), x, y)
                           for x, y in corners)
    composition = os.path.join(work, os.path.basename(pdf) + ".xml")
    with open(composition, "w") as out:
        out.write(f"""<PDFComposition><Page><DPI>150</DPI><Width>{width:.3f}</Width><Height>{height:.3f}</Height>
<Georeferencing id="carte"><SRS>EPSG:32631</SRS><BoundingPolygon>POLYGON(({ring}))</BoundingPolygon>
{points_xml}</Georeferencing>
<Content><Raster dataset="{raster}" georeferencingId="carte"><Compression method="JPEG" quality="90"/></Raster></Content>
</Page></PDFComposition>""")
    subprocess.run(["gdal_create", "-q", "-of", "PDF", "-co", "COMPOSITION_FILE=" + composition, pdf], check=True)


if __name__ == "__main__":
    main()
