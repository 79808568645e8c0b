#!/usr/bin/python3
# The PDF as a QGIS layer, cut by QGIS's "Generate XYZ tiles (MBTiles)" as a user of
# QGIS would: the project in Web Mercator, the layer's whole extent, PNG tiles.
# Usage: qgis_tiles.py MAP.pdf OUTPUT.mbtiles MIN_ZOOM MAX_ZOOM
# Exits 3 when QGIS or its processing plugin is not installed.
import os
import sys

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
try:
    from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                           QgsProcessingContext, QgsProcessingFeedback, QgsProject, QgsRasterLayer)
except ImportError:
    sys.exit(3)

source, output, zoom_min, zoom_max = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
QgsApplication.setPrefixPath("/usr", True)
app = QgsApplication([], False)
app.initQgis()
sys.path.append("/usr/share/qgis/python/plugins")
try:
    from processing.core.Processing import Processing
except ImportError:
    sys.exit(3)
Processing.initialize()

project = QgsProject.instance()
mercator = QgsCoordinateReferenceSystem("EPSG:3857")
project.setCrs(mercator)
layer = QgsRasterLayer(source, "carte", "gdal")
if not layer.isValid():
    print(f"QGIS cannot open {source}", file=sys.stderr)
    sys.exit(1)
project.addMapLayer(layer)
extent = QgsCoordinateTransform(layer.crs(), mercator, project).transformBoundingBox(layer.extent())

algorithm = QgsApplication.processingRegistry().algorithmById("qgis:tilesxyzmbtiles")
if algorithm is None:
    sys.exit(3)
context = QgsProcessingContext()
context.setProject(project)
parameters = {
    "EXTENT": f"{extent.xMinimum()},{extent.xMaximum()},{extent.yMinimum()},{extent.yMaximum()} [EPSG:3857]",
    "ZOOM_MIN": zoom_min,
    "ZOOM_MAX": zoom_max,
    "DPI": 96,
    "TILE_FORMAT": 0,  # PNG
    "METATILESIZE": 4,
    "OUTPUT_FILE": output,
}
ok, _ = algorithm.run(parameters, context, QgsProcessingFeedback())
app.exitQgis()
sys.exit(0 if ok and os.path.exists(output) else 1)
