#!/usr/bin/python3
"""Makes a map-sized GeoPDF like a 1:25,000 topographic sheet of the Annecy area.

Shaded relief with hypsometric tints and contour lines as the raster (6,000 x 4,200
pixels at 150 dpi, Lambert-93), roads and place names as vector layers of the PDF, the
way published maps carry them. Usage: make_map.py OUTPUT.pdf [WIDTH HEIGHT]
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()


def main():
    output = os.path.abspath(sys.argv[1])
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (6000, 4200)
    pixel = 25000 * 0.0254 / 150  # metres per pixel of a 1:25,000 map at 150 dpi
    west, north = 930000.0, 6545000.0
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(2154)
    transform = [west, pixel, 0, north, 0, -pixel]
    rng = np.random.default_rng(74)

    with tempfile.TemporaryDirectory() as work:
        # Relief: ridges and valleys from a few waves plus bumps, 400 to 2,400 metres.
        y, x = np.mgrid[0:height, 0:width].astype(np.float32)
        x /= width
        y /= height
        dem = np.zeros((height, width), np.float32)
        for _ in range(12):
            fx, fy, phase = rng.uniform(1, 9), rng.uniform(1, 9), rng.uniform(0, 6.3)
            dem += np.sin(x * fx * 6.3 + y * fy * 2.1 + phase).astype(np.float32) * rng.uniform(40, 160)
        for _ in range(30):
            cx, cy, r, h = rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.03, 0.2), rng.uniform(-300, 600)
            dem += (h * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (r * r))).astype(np.float32)
        dem = 400 + (dem - dem.min()) / (dem.max() - dem.min()) * 2000
        lake = dem < 520  # the lake stays flat
        dem[lake] = 447
        del x, y

        def geotiff(name, bands, dtype):
            ds = gdal.GetDriverByName("GTiff").Create(os.path.join(work, name), width, height, bands, dtype,
                                                      ["TILED=YES", "COMPRESS=LZW"])
            ds.SetGeoTransform(transform)
            ds.SetProjection(srs.ExportToWkt())
            return ds

        ds = geotiff("dem.tif", 1, gdal.GDT_Float32)
        ds.GetRasterBand(1).WriteArray(dem)
        ds = None
        shade_path = os.path.join(work, "shade.tif")
        gdal.DEMProcessing(shade_path, os.path.join(work, "dem.tif"), "hillshade", zFactor=2)
        shade = gdal.Open(shade_path).ReadAsArray().astype(np.float32) / 255.0

        # Hypsometric tints from green valleys to rock and snow, shaded.
        stops = np.array([400, 700, 1100, 1600, 2000, 2400], np.float32)
        colours = np.array([[160, 200, 140], [200, 215, 150], [225, 210, 160], [200, 170, 130],
                            [180, 175, 170], [250, 250, 250]], np.float32)
        rgb = np.empty((3, height, width), np.uint8)
        for band in range(3):
            tint = np.interp(dem, stops, colours[:, band])
            rgb[band] = np.clip(tint * (0.55 + 0.6 * shade), 0, 255).astype(np.uint8)
        rgb[0][lake], rgb[1][lake], rgb[2][lake] = 150, 190, 230
        del shade, dem

        # Contour lines every 20 m, burnt into the raster in brown.
        ds = geotiff("map.tif", 3, gdal.GDT_Byte)
        for band in range(3):
            ds.GetRasterBand(band + 1).WriteArray(rgb[band])
        del rgb
        contours = ogr.GetDriverByName("Memory").CreateDataSource("c")
        layer = contours.CreateLayer("contours", srs, ogr.wkbLineString)
        layer.CreateField(ogr.FieldDefn("elev", ogr.OFTReal))
        dem_ds = gdal.Open(os.path.join(work, "dem.tif"))
        gdal.ContourGenerate(dem_ds.GetRasterBand(1), 20, 0, [], 0, 0, layer, -1, 0)
        gdal.RasterizeLayer(ds, [1, 2, 3], layer, burn_values=[170, 110, 60])
        ds = None
        dem_ds = None

        # Roads and place names as vector layers, styled for the PDF writer.
        vectors = os.path.join(work, "vectors.gpkg")
        vds = ogr.GetDriverByName("GPKG").CreateDataSource(vectors)
        roads = vds.CreateLayer("routes", srs, ogr.wkbLineString)
        roads.CreateField(ogr.FieldDefn("OGR_STYLE", ogr.OFTString))
        span_x, span_y = width * pixel, height * pixel
        for i in range(60):
            line = ogr.Geometry(ogr.wkbLineString)
            px, py = west + rng.uniform(0, span_x), north - rng.uniform(0, span_y)
            heading = rng.uniform(0, 6.3)
            for _ in range(40):
                line.AddPoint_2D(px, py)
                heading += rng.uniform(-0.4, 0.4)
                px += np.cos(heading) * 250
                py += np.sin(heading) * 250
            feature = ogr.Feature(roads.GetLayerDefn())
            colour = "#d03020" if i < 15 else "#ffffff"
            feature.SetField("OGR_STYLE", 'PEN(c:%s,w:%dpx)' % (colour, 3 if i < 15 else 2))
            feature.SetGeometry(line)
            roads.CreateFeature(feature)
        names = vds.CreateLayer("toponymes", srs, ogr.wkbPoint)
        names.CreateField(ogr.FieldDefn("OGR_STYLE", ogr.OFTString))
        words = ["Annecy", "Talloires", "Menthon", "Sévrier", "Doussard", "Col de la Forclaz", "Semnoz",
                 "Mont Veyrier", "Tournette", "Duingt", "Veyrier-du-Lac", "Lathuile", "Faverges", "Bluffy"]
        for i in range(300):
            point = ogr.Geometry(ogr.wkbPoint)
            point.AddPoint_2D(west + rng.uniform(0, span_x), north - rng.uniform(0, span_y))
            feature = ogr.Feature(names.GetLayerDefn())
            feature.SetField("OGR_STYLE", 'LABEL(f:"Helvetica",s:%dpt,t:"%s",c:#202020)'
                             % (rng.choice([7, 8, 10, 12]), words[i % len(words)]))
            feature.SetGeometry(point)
            names.CreateFeature(feature)
        vds = None

        subprocess.run(["gdal_translate", "-q", "-of", "PDF", "-co", "DPI=150", "-co", "COMPRESS=JPEG",
                        "-co", "JPEG_QUALITY=90", "-co", "OGR_DATASOURCE=" + vectors,
                        os.path.join(work, "map.tif"), output], check=True)


if __name__ == "__main__":
    main()
