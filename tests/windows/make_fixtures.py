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
  vecteurs.pdf      a vector sheet of GDAL's composition writer (400 x 300 points of 7 m
                    from the map's corner): filled squares, hairlines and labels, drawn
                    finer than 300 dpi at the deepest levels; vecteurs.json its squares'
                    centres, as points.json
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


def vector_sheet(folder):
    """The vector sheet and its points: six filled squares of 210 m, a grid of hairlines
    every 350 m between them, a label by each crossing."""
    west, north, metres = WEST, NORTH, 7.0
    east, south = west + 400 * metres, north - 300 * metres
    crs = {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::32631"}}
    squares, points = [], []
    for row in range(2):
        for column in range(3):
            colour = ((70 * column + 40) % 256, (90 * row + 60) % 256, (column * 45 + row * 80 + 30) % 256)
            x0, y0 = west + 175 + 900 * column, north - 175 - 900 * row
            ring = [[x0, y0], [x0 + 210, y0], [x0 + 210, y0 - 210], [x0, y0 - 210], [x0, y0]]
            squares.append({"type": "Feature", "properties": {"c": "#%02X%02X%02X" % colour},
                            "geometry": {"type": "Polygon", "coordinates": [ring]}})
            points.append((x0 + 105, y0 - 105, colour))
    lines = [{"type": "Feature", "properties": {}, "geometry": {"type": "LineString",
              "coordinates": [[west + 350 * k, south], [west + 350 * k, north]]}} for k in range(1, 8)]
    lines += [{"type": "Feature", "properties": {}, "geometry": {"type": "LineString",
               "coordinates": [[west, north - 350 * k], [east, north - 350 * k]]}} for k in range(1, 6)]
    labels = [{"type": "Feature", "properties": {"nom": f"P{j}-{k}"},
               "geometry": {"type": "Point", "coordinates": [west + 350 * j + 20, north - 350 * k + 20]}}
              for j in range(1, 8) for k in range(1, 6)]
    # A layer a square: the writer's style string is the layer's, one colour.
    layers = {}
    for name, features in [(f"carre{i}", [square]) for i, square in enumerate(squares)] + \
            [("lignes", lines), ("noms", labels)]:
        path = os.path.join(folder, name + ".geojson")
        with open(path, "w") as f:
            json.dump({"type": "FeatureCollection", "crs": crs, "features": features}, f)
        layers[name] = path
    filled = "".join(f'<Vector dataset="{layers[f"carre{i}"]}" layer="carre{i}" georeferencingId="g" '
                     f'ogrStyleString="BRUSH(fc:{square["properties"]["c"]}FF);PEN(c:{square["properties"]["c"]}FF)"/>\n'
                     for i, square in enumerate(squares))
    xml = f"""<PDFComposition><Page><DPI>72</DPI><Width>400</Width><Height>300</Height>
<Georeferencing id="g"><SRS>EPSG:32631</SRS><BoundingBox x1="0" y1="0" x2="400" y2="300"/>
<ControlPoint x="0" y="0" GeoX="{west}" GeoY="{south}"/><ControlPoint x="0" y="300" GeoX="{west}" GeoY="{north}"/>
<ControlPoint x="400" y="300" GeoX="{east}" GeoY="{north}"/><ControlPoint x="400" y="0" GeoX="{east}" GeoY="{south}"/>
</Georeferencing>
<Content>
{filled}<Vector dataset="{layers["lignes"]}" layer="lignes" georeferencingId="g" ogrStyleString="PEN(c:#A01010,w:0.25px)"/>
<VectorLabel dataset="{layers["noms"]}" layer="noms" georeferencingId="g" ogrStyleString="LABEL(t:{{nom}},s:4pt,c:#202020)"/>
</Content></Page></PDFComposition>"""
    composition = os.path.join(folder, "vecteurs.xml")
    with open(composition, "w") as f:
        f.write(xml)
    gdal.GetDriverByName("PDF").Create(os.path.join(folder, "vecteurs.pdf"), 0, 0, 0, gdal.GDT_Unknown,
                                       options=["COMPOSITION_FILE=" + composition])
    for path in list(layers.values()) + [composition]:
        os.remove(path)
    with open(os.path.join(folder, "vecteurs.json"), "w") as f:
        json.dump({"squares": to_lonlat(points), "collar": []}, f)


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
    vector_sheet(folder)


main()
