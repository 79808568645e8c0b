#!/usr/bin/python3
"""The same corner of a page drawn by mutool (left) and by GDAL's PDF driver (right) at
300 dpi, enlarged three times: where the two renderers differ, on a road and a label.
   render_side_by_side.py MAP.pdf OUT.png [X Y WIDTH HEIGHT]"""
import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal


def main():
    pdf, out = sys.argv[1], sys.argv[2]
    x, y, width, height = (int(v) for v in (sys.argv[3:7] if len(sys.argv) > 6 else (2100, 3300, 360, 200)))
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["mutool", "draw", "-q", "-r", "300", "-c", "rgb", "-F", "pnm", "-o", f"{work}/page.ppm", pdf,
                        "1"], check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["gdal_translate", "-q", "--config", "GDAL_PDF_DPI", "300", "-srcwin", str(x), str(y),
                        str(width), str(height), pdf, f"{work}/gdal.tif"], check=True)
        mutool = gdal.Open(f"{work}/page.ppm").ReadAsArray(x, y, width, height)
        poppler = gdal.Open(f"{work}/gdal.tif").ReadAsArray()[:3]
    enlarge = lambda a: np.repeat(np.repeat(a, 3, axis=1), 3, axis=2)
    gap = np.full((3, height * 3, 12), 255, dtype=np.uint8)
    both = np.concatenate([enlarge(mutool), gap, enlarge(poppler)], axis=2)
    picture = gdal.GetDriverByName("MEM").Create("", both.shape[2], both.shape[1], 3)
    for band in range(3):
        picture.GetRasterBand(band + 1).WriteArray(both[band])
    gdal.GetDriverByName("PNG").CreateCopy(out, picture)
    print(f"mean difference {np.abs(mutool.astype(int) - poppler.astype(int)).mean():.2f} grey levels")


if __name__ == "__main__":
    main()
