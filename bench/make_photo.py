#!/usr/bin/python3
"""Makes a GeoPDF of an orthophoto-like raster: fields, woods, roads and roofs with the
texture and grain of an aerial picture (6,000 x 4,200 pixels at 150 dpi, Lambert-93,
JPEG-compressed in the PDF as such maps are). The benchmark's map of another kind than
the shaded topographic sheet. Usage: make_photo.py OUTPUT.pdf [WIDTH HEIGHT]
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()


def smooth_noise(rng, height, width, cell):
    """Noise of about `cell` pixels, from a coarse grid scaled up bilinearly."""
    gh, gw = height // cell + 2, width // cell + 2
    grid = rng.standard_normal((gh, gw)).astype(np.float32)
    y = np.linspace(0, gh - 1.001, height, dtype=np.float32)
    x = np.linspace(0, gw - 1.001, width, dtype=np.float32)
    y0, x0 = y.astype(np.int32), x.astype(np.int32)
    fy, fx = (y - y0)[:, None], (x - x0)[None, :]
    top = grid[y0][:, x0] * (1 - fx) + grid[y0][:, x0 + 1] * fx
    bottom = grid[y0 + 1][:, x0] * (1 - fx) + grid[y0 + 1][:, x0 + 1] * fx
    return top * (1 - fy) + bottom * fy


def main():
    output = os.path.abspath(sys.argv[1])
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (6000, 4200)
    pixel = 0.5  # metres: an orthophoto's half-metre pixels
    rng = np.random.default_rng(29)

    # Parcels: the land use of each from a coarse field, in a few crop and wood colours.
    use = smooth_noise(rng, height, width, 400) + 0.5 * smooth_noise(rng, height, width, 150)
    palette = np.array([[96, 118, 62], [142, 150, 84], [180, 166, 112], [60, 84, 48], [124, 104, 78], [170, 176, 120]],
                       np.float32)
    kind = np.clip(((use + 2.2) / 4.4 * len(palette)).astype(np.int32), 0, len(palette) - 1)
    picture = palette[kind]
    del use, kind
    # Texture (furrows, crowns), light over the parcels, and the sensor's grain.
    texture = 14 * smooth_noise(rng, height, width, 6) + 8 * smooth_noise(rng, height, width, 2)
    light = 10 * smooth_noise(rng, height, width, 900)
    picture += (texture + light)[:, :, None]
    del texture, light
    picture += rng.normal(0, 4, picture.shape).astype(np.float32)
    # Roads: pale straight bands across.
    for _ in range(25):
        if rng.random() < 0.5:
            row, half = rng.integers(0, height), rng.integers(3, 8)
            picture[max(0, row - half):row + half, :] = [196, 192, 184]
        else:
            column, half = rng.integers(0, width), rng.integers(3, 8)
            picture[:, max(0, column - half):column + half] = [196, 192, 184]
    # Roofs: small red and grey rectangles in clusters.
    for _ in range(60):
        cy, cx = rng.integers(0, height), rng.integers(0, width)
        for _ in range(30):
            y, x = cy + rng.integers(-150, 150), cx + rng.integers(-150, 150)
            h, w = rng.integers(12, 30), rng.integers(12, 30)
            picture[max(0, y):max(0, y + h), max(0, x):max(0, x + w)] = [168, 72, 58] if rng.random() < 0.6 else [120, 118, 122]
    picture = np.clip(picture, 0, 255).astype(np.uint8)

    with tempfile.TemporaryDirectory() as work:
        tif = os.path.join(work, "photo.tif")
        ds = gdal.GetDriverByName("GTiff").Create(tif, width, height, 3, gdal.GDT_Byte, ["TILED=YES"])
        ds.SetGeoTransform([940000.0, pixel, 0, 6540000.0, 0, -pixel])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(2154)
        ds.SetProjection(srs.ExportToWkt())
        for band in range(3):
            ds.GetRasterBand(band + 1).WriteArray(picture[:, :, band])
        ds = None
        del picture
        subprocess.run(["gdal_translate", "-q", "-of", "PDF", "-co", "DPI=150", "-co", "COMPRESS=JPEG",
                        "-co", "JPEG_QUALITY=85", tif, output], check=True)


if __name__ == "__main__":
    main()
