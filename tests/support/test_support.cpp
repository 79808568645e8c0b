/*
 * Makes the tests' inputs and surroundings: GeoPDFs written by the real GDAL and MuPDF commands,
 * fake tools put first on PATH, a folder that refuses writing, and small SQLite maps. A PDF maker
 * writes its data with write_file, has run_program turn it into a PDF, then deletes the
 * intermediate files. A failed step is recorded through GoogleTest and does not throw, so the
 * maker carries on and still returns a path. Commands are found by name on PATH, so a fixture that
 * needs a real tool must be made before a FakeTools replacing that tool is activated.
 */
#include "support/test_support.h"

#include <QRegularExpression>
#include <sqlite3.h>

#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <ogr_srs_api.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace morvelan::fixtures {

// The folder is static so that it outlives every test and is removed when the program exits. The
// test entries call this before they create the application object, so nothing there reads the
// user's own configuration first.
void isolate_user_config() {
    static QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
}

// A constructor returns nothing, so ASSERT cannot be used here; the test goes on after a failure.
FakeTools::FakeTools() { EXPECT_TRUE(dir_.isValid()); }

// Writes the script under the tool's own name, so that it is found by that name once the folder is
// on PATH; the returned full path runs it without that. Adding a name again overwrites the earlier
// script.
QString FakeTools::add(const QString& name, const QString& script) {
    const QString file = dir_.filePath(name);
    write_file(file, ("#!/bin/sh\n" + script + "\n").toUtf8());
    QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ExeOwner |
                                    QFileDevice::ExeGroup | QFileDevice::ExeOther);
    return file;
}

// A copy of the environment with the fakes first, for handing to a child process; unlike
// activate(), it leaves this process's own PATH alone.
QProcessEnvironment FakeTools::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), path() + u':' + env.value(QStringLiteral("PATH")));
    return env;
}

void FakeTools::activate() {
    // The PATH is saved on the first call only. With "/usr/bin" at the start, a second call again
    // gives the folder followed by "/usr/bin", and the destructor restores "/usr/bin". If two
    // objects are active at once they must be destroyed in reverse order, as each puts back the
    // PATH it found.
    if (!saved_path_)
        saved_path_ = qgetenv("PATH");
    qputenv("PATH", (path() + u':').toUtf8() + *saved_path_);
}

FakeTools::~FakeTools() {
    if (saved_path_)
        qputenv("PATH", *saved_path_);
}

// Red rises from left to right and green from top to bottom, so a colour tells where its pixel
// came from; blue alternates between 0 and 200 in squares of 40 pixels. At 400 x 300, pixel (40,
// 0) is {25, 0, 200} and (399, 299) is {254, 254, 0}. Width and height must not be zero.
Rgb fixture_colour(int x, int y, int width, int height) {
    return {(x * 255) / width, (y * 255) / height, ((x / 40 + y / 40) % 2) * 200};
}

// Gives the program's standard output. A failure to start, a run over two minutes or a nonzero
// exit status marks the test as failed but still returns what was read; a process still running is
// killed when the QProcess goes out of scope.
QByteArray run_program(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    EXPECT_TRUE(finished) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

namespace {
bool is_progress_line(const QString& line) {
    // Anchored at the start only: what follows "total " is free, and the "Carte 2 / 4 · " prefix
    // of a run over several maps may be there or not. "Tuiles de base : 40 % · total 55 %"
    // matches, while a log line that merely mentions a step does not.
    static const QRegularExpression progress(
        "^(Carte [0-9]+ / [0-9]+ · )?(Extraction du raster|Tuiles de base|Tuiles des petits zooms|Écriture du MBTiles) : [0-9]+ % · total ");
    return progress.match(line).hasMatch();
}
} // namespace

// Empty lines are kept by the split, so the rest of the text comes back with its own line ends:
// "a\n", a progress line and "b\n" give "a\nb\n".
QString without_progress_lines(const QString& err) {
    QStringList kept;
    for (const QString& line : err.split(u'\n'))
        if (!is_progress_line(line))
            kept << line;
    return kept.join(u'\n');
}

QStringList progress_lines(const QString& err) {
    QStringList found;
    for (const QString& line : err.split(u'\n'))
        if (is_progress_line(line))
            found << line;
    return found;
}

namespace {
// The synthetic map as a PPM file beside the PDF to be.
QString write_fixture_raster(const QString& folder, const QString& name) {
    // At 400 x 300 pixels a frame of 2,800 m by 2,100 m has square pixels of 7 m; the corner
    // coordinates used by the callers rest on these two numbers.
    constexpr int width = 400, height = 300;
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
    ppm.reserve(ppm.size() + width * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = fixture_colour(x, y, width, height);
            ppm.append(static_cast<char>(c.r)).append(static_cast<char>(c.g)).append(static_cast<char>(c.b));
        }
    }
    const QString raster = QDir(folder).filePath(name + QStringLiteral(".ppm"));
    write_file(raster, ppm);
    return raster;
}
} // namespace

// Pixels measure 3.5 m on the ground, so the extent grows with the size asked for: 800 x 600
// covers 448000 to 450800 east and 5408900 to 5411000 north. Blue is the exclusive or of column
// and row, which differs between any two neighbouring pixels and so gives fine detail at full
// resolution.
QString make_relief_geopdf(const QString& folder, const QString& name, int width, int height, const QString& layer) {
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ppm.append(char(x * 255 / width)).append(char(y * 255 / height)).append(char((x ^ y) & 0xff));
    const QString raster = QDir(folder).filePath(name + QStringLiteral(".ppm"));
    write_file(raster, ppm);
    const QString pdf = QDir(folder).filePath(name);
    QStringList arguments{"-q", "-of", "PDF", "-a_srs", "EPSG:32631", "-a_ullr", "448000", "5411000",
                          QString::number(448000 + 3.5 * width, 'f', 1), QString::number(5411000 - 3.5 * height, 'f', 1),
                          "-co", "DPI=300"};
    if (!layer.isEmpty())
        arguments << "-co" << "LAYER_NAME=" + layer;
    run_program("gdal_translate", arguments << raster << pdf);
    QFile::remove(raster);
    return pdf;
}

// The resolution changes the page, not the ground: the 400 x 300 picture always covers 2,800 m by
// 2,100 m, but its page is 400 points wide at 72 DPI and 200 at 144.
QString make_geopdf_at_dpi(const QString& folder, const QString& name, int dpi) {
    const QString raster = write_fixture_raster(folder, name);
    const QString pdf = QDir(folder).filePath(name);
    run_program("gdal_translate", {"-q", "-of", "PDF", "-a_srs", "EPSG:32631", "-a_ullr", "448000", "5411000", "450800",
                                   "5408900", "-co", QStringLiteral("DPI=%1").arg(dpi), raster, pdf});
    QFile::remove(raster);
    return pdf;
}

// The snippet runs with `doc` and `page` already set and is followed by the save, so it needs
// neither to open nor to write anything. The result goes beside the source under `name`, which
// must differ from the source's; the source is left for the caller to remove.
QString edit_first_page(const QString& pdf, const QString& name, const QString& javascript) {
    const QString edited = QFileInfo(pdf).dir().filePath(name);
    const QString script = edited + QStringLiteral(".js");
    write_file(script, QStringLiteral("var doc = new PDFDocument(scriptArgs[0]);\n"
                                      "var page = doc.findPage(0);\n%1;\n"
                                      "doc.save(scriptArgs[1], \"\");\n")
                           .arg(javascript)
                           .toUtf8());
    run_program("mutool", {"run", script, pdf, edited});
    QFile::remove(script);
    return edited;
}

namespace {

// A flat raster of UTM 31N: `width` x `height` pixels of `metres`, its top-left corner at
// (`west`, `north`).
QString write_flat_raster(const QString& path, int width, int height, double west, double north, double metres,
                          const Rgb& colour) {
    QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
    for (int i = 0; i < width * height; ++i)
        ppm.append(static_cast<char>(colour.r)).append(static_cast<char>(colour.g)).append(static_cast<char>(colour.b));
    write_file(path + ".ppm", ppm);
    // QString::number writes a double with six significant digits by default, so corners must be
    // exact within them: 5408900 goes out as 5.4089e+06 without loss, but 5408912 would become
    // 5.40891e+06, two metres off.
    run_program("gdal_translate", {"-q", "-a_srs", "EPSG:32631", "-a_ullr", QString::number(west), QString::number(north),
                                   QString::number(west + width * metres), QString::number(north - height * metres),
                                   path + ".ppm", path});
    QFile::remove(path + ".ppm");
    return path;
}

// A georeferenced area of a composed page: the box in points (from `x`, `y`), placed on
// UTM 31N, its corners in turn round the box so that GDAL's NEATLINE is a ring, or, when
// `crosswise`, as layout exporters list them (upper left, upper right, lower left, lower
// right), so that the NEATLINE crosses itself.
QString area_xml(const char* id, double width, double height, double west, double south,
                 double east, double north, double x = 0, double y = 0, bool crosswise = false) {
    // Points on a PDF page count upwards from the bottom, so the box's top, y + height, goes with
    // the north value. %2 and %3 are the right and top of the box, %8 and %9 its left and bottom;
    // %4 to %7 are west, south, east and north.
    const QString corners =
        crosswise ? QStringLiteral(R"(<ControlPoint x="%8" y="%3" GeoX="%4" GeoY="%7"/><ControlPoint x="%2" y="%3" GeoX="%6" GeoY="%7"/>
<ControlPoint x="%8" y="%9" GeoX="%4" GeoY="%5"/><ControlPoint x="%2" y="%9" GeoX="%6" GeoY="%5"/>)")
                  : QStringLiteral(R"(<ControlPoint x="%8" y="%9" GeoX="%4" GeoY="%5"/><ControlPoint x="%8" y="%3" GeoX="%4" GeoY="%7"/>
<ControlPoint x="%2" y="%3" GeoX="%6" GeoY="%7"/><ControlPoint x="%2" y="%9" GeoX="%6" GeoY="%5"/>)");
    // Each arg() fills the lowest-numbered marker left, so the chain must follow the numbering
    // from %1 to %9. The ground coordinates are forced to plain whole metres, as 5411000 would
    // otherwise be written 5.411e+06.
    return (QStringLiteral(R"(<Georeferencing id="%1"><SRS>EPSG:32631</SRS>
<BoundingBox x1="%8" y1="%9" x2="%2" y2="%3"/>
)") + corners + QStringLiteral("\n</Georeferencing>"))
        .arg(QLatin1String(id))
        .arg(x + width)
        .arg(y + height)
        .arg(west, 0, 'f', 0)
        .arg(south, 0, 'f', 0)
        .arg(east, 0, 'f', 0)
        .arg(north, 0, 'f', 0)
        .arg(x)
        .arg(y);
}

// The PDF `name` in `dir` that GDAL's composition writer makes of `xml`; the rasters it
// places (`made`) and the composition file go once it is written.
QString composed_pdf(const QDir& dir, const QString& name, const QString& xml, const QStringList& made) {
    const QString composition = dir.filePath(name + ".xml");
    write_file(composition, xml.toUtf8());
    const QString pdf = dir.filePath(name);
    // The pages, their sizes and their content come from the composition, which names its rasters
    // by path; these must exist until the command has ended, which run_program waits for.
    run_program("gdal_create", {"-q", "-of", "PDF", "-co", "COMPOSITION_FILE=" + composition, pdf});
    for (const QString& file : made + QStringList{composition})
        QFile::remove(file);
    return pdf;
}

} // namespace

// Two pages whose maps touch at 450800 east. The first holds the main map, an inset in its lower
// left corner and a black grid layer that starts hidden; the second is plain green. The inset is
// on another scale and far from the map: 80 x 60 pixels of 100 m run from 400000 to 408000 east
// and from 5500000 to 5506000 north.
QString make_atlas_geopdf(const QString& folder, const QString& name) {
    const QDir dir(folder);
    const QString map = dir.filePath(name + ".carte.tif");
    run_program("gdal_translate", {"-q", "-a_srs", "EPSG:32631", "-a_ullr", "448000", "5411000", "450800", "5408900",
                                   write_fixture_raster(folder, name), map});
    // composed_pdf removes the files it is told about, and this one is only the source of the
    // map's TIFF.
    QFile::remove(dir.filePath(name + ".ppm"));
    const QString inset = write_flat_raster(dir.filePath(name + ".carton.tif"), 80, 60, 400000, 5506000, 100, {0, 0, 255});
    const QString grid = write_flat_raster(dir.filePath(name + ".grille.tif"), 400, 300, 448000, 5411000, 7, {0, 0, 0});
    const QString east = write_flat_raster(dir.filePath(name + ".est.tif"), 400, 300, 450800, 5411000, 7, {0, 200, 0});
    // The grid is drawn last and covers the whole page, so showing it although it starts hidden
    // turns the main map and the inset black.
    const QString xml = QStringLiteral(R"(<PDFComposition>
<LayerTree displayOnlyOnVisiblePages="false">
<Layer id="carte" name="Carte"/><Layer id="grille" name="Grille de l'été" initiallyVisible="false"/>
</LayerTree>
<Page><DPI>72</DPI><Width>400</Width><Height>300</Height>%1%2
<Content><IfLayerOn layerId="carte"><Raster dataset="%3" georeferencingId="principale"/>
<Raster dataset="%4" georeferencingId="carton"/></IfLayerOn>
<IfLayerOn layerId="grille"><Raster dataset="%5" georeferencingId="principale"/></IfLayerOn></Content></Page>
<Page><DPI>72</DPI><Width>400</Width><Height>300</Height>%6
<Content><Raster dataset="%7" georeferencingId="est"/></Content></Page>
</PDFComposition>)")
                            .arg(area_xml("principale", 400, 300, 448000, 5408900, 450800, 5411000),
                                 area_xml("carton", 80, 60, 400000, 5500000, 408000, 5506000), map, inset, grid,
                                 area_xml("est", 400, 300, 450800, 5408900, 453600, 5411000), east);
    return composed_pdf(dir, name, xml, {map, inset, grid, east});
}

// Like two neighbouring sheets of an atlas, each with a blank collar: a margin of 30 makes a page
// of 460 x 360 points with its map from 30 to 430 across and 30 to 330 up. The ground covered by
// each map stays the same whatever the margin.
QString make_collared_atlas_geopdf(const QString& folder, const QString& name, int margin_points) {
    const QDir dir(folder);
    const QString west = write_flat_raster(dir.filePath(name + ".ouest.tif"), 400, 300, 448000,
                                           5411000, 7, {0, 0, 200});
    const QString east = write_flat_raster(dir.filePath(name + ".est.tif"), 400, 300, 450800,
                                           5411000, 7, {0, 200, 0});
    const int m = margin_points;
    // Used for both pages. The sizes are filled in first, then the last three markers in one call,
    // so a percent sign in a file path is not taken for a marker.
    const QString page = QStringLiteral(
        "<Page><DPI>72</DPI><Width>%1</Width><Height>%2</Height>%3\n"
        "<Content><Raster dataset=\"%4\" georeferencingId=\"%5\"/></Content></Page>\n");
    const QString xml =
        QStringLiteral("<PDFComposition>\n%1%2</PDFComposition>")
            .arg(page.arg(400 + 2 * m)
                     .arg(300 + 2 * m)
                     .arg(area_xml("ouest", 400, 300, 448000, 5408900, 450800, 5411000, m, m), west,
                          QStringLiteral("ouest")),
                 page.arg(400 + 2 * m)
                     .arg(300 + 2 * m)
                     .arg(area_xml("est", 400, 300, 450800, 5408900, 453600, 5411000, m, m), east,
                          QStringLiteral("est")));
    return composed_pdf(dir, name, xml, {west, east});
}

// One page whose inset lies inside the main map, at 50 to 130 points across and 50 to 110 up, and
// is drawn over it. Both areas list their corners crosswise, and the map stands 30 points in from
// the page's edges.
QString make_layout_geopdf(const QString& folder, const QString& name) {
    const QDir dir(folder);
    const QString map = write_flat_raster(dir.filePath(name + ".carte.tif"), 400, 300, 448000, 5411000, 7, {200, 0, 0});
    const QString inset = write_flat_raster(dir.filePath(name + ".carton.tif"), 80, 60, 400000, 5506000, 100, {0, 0, 255});
    const QString xml = QStringLiteral(R"(<PDFComposition>
<Page><DPI>72</DPI><Width>460</Width><Height>360</Height>%1%2
<Content><Raster dataset="%3" georeferencingId="principale"/><Raster dataset="%4" georeferencingId="carton"/></Content>
</Page></PDFComposition>)")
                            .arg(area_xml("principale", 400, 300, 448000, 5408900, 450800, 5411000, 30, 30, true),
                                 area_xml("carton", 80, 60, 400000, 5500000, 408000, 5506000, 50, 50, true), map, inset);
    return composed_pdf(dir, name, xml, {map, inset});
}

QString make_vector_sheet_geopdf(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QStringList lines, labels;
    for (int k = 1; k < 8; ++k) {
        const int x = 448000 + 350 * k;
        lines << QStringLiteral(R"({"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[%1,5408900],[%1,5411000]]}})")
                     .arg(x);
    }
    for (int k = 1; k < 6; ++k) {
        const int y = 5411000 - 350 * k;
        lines << QStringLiteral(R"({"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[448000,%1],[450800,%1]]}})")
                     .arg(y);
        // The label is set 20 m east and north of its crossing, clear of the lines: "P1-1" stands
        // at 448370, 5410670.
        for (int j = 1; j < 8; ++j)
            labels << QStringLiteral(R"({"type":"Feature","properties":{"nom":"P%1-%2"},"geometry":{"type":"Point","coordinates":[%3,%4]}})")
                          .arg(j)
                          .arg(k)
                          .arg(448000 + 350 * j + 20)
                          .arg(y + 20);
    }
    // Without this member GeoJSON coordinates are read as longitude and latitude.
    const QString crs = QStringLiteral(R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::32631"}})");
    const QString grid = dir.filePath(name + ".lignes.geojson");
    const QString names = dir.filePath(name + ".noms.geojson");
    write_file(grid, QStringLiteral(R"({"type":"FeatureCollection",%1,"features":[%2]})").arg(crs, lines.join(u',')).toUtf8());
    write_file(names, QStringLiteral(R"({"type":"FeatureCollection",%1,"features":[%2]})").arg(crs, labels.join(u',')).toUtf8());
    // The raw string needs its own delimiter because the style strings contain a parenthesis
    // followed by a quote, which would end a plain one. GDAL names a GeoJSON layer after its file
    // without the last extension, hence completeBaseName: "a.pdf.lignes.geojson" holds the layer
    // "a.pdf.lignes".
    const QString xml = QStringLiteral(R"xml(<PDFComposition>
<Page><DPI>72</DPI><Width>400</Width><Height>300</Height>%1
<Content><Vector dataset="%2" layer="%3" georeferencingId="g" ogrStyleString="PEN(c:#A01010,w:0.25px)"/>
<VectorLabel dataset="%4" layer="%5" georeferencingId="g" ogrStyleString="LABEL(t:{nom},s:4pt,c:#202020)"/></Content>
</Page></PDFComposition>)xml")
                            .arg(area_xml("g", 400, 300, 448000, 5408900, 450800, 5411000), grid,
                                 QFileInfo(grid).completeBaseName(), names, QFileInfo(names).completeBaseName());
    return composed_pdf(dir, name, xml, {grid, names});
}

// Three georeferenced areas of equal size, of which the last alone has a picture. Taking the first
// one, or the largest without looking at the page's box, leads to ground where nothing is drawn.
QString make_three_maps_geopdf(const QString& folder, const QString& name) {
    const QDir dir(folder);
    const QString map = write_flat_raster(dir.filePath(name + ".carte.tif"), 400, 300, 448000, 5411000, 7, {200, 0, 0});
    // The frames of the layout's other maps, of the same size, off the page (below it):
    // the writer takes them only above the page, so the page's box is moved up after.
    const QString xml = QStringLiteral(R"(<PDFComposition>
<Page><DPI>72</DPI><Width>460</Width><Height>1080</Height>%1%2%3
<Content><Raster dataset="%4" georeferencingId="c" x1="30" y1="750" x2="430" y2="1050"/></Content>
</Page></PDFComposition>)")
                            .arg(area_xml("a", 400, 300, 500000, 5300000, 502800, 5302100, 30, 30),
                                 area_xml("b", 400, 300, 510000, 5300000, 512800, 5302100, 30, 390),
                                 area_xml("c", 400, 300, 448000, 5408900, 450800, 5411000, 30, 750, true), map);
    const QString tall = composed_pdf(dir, name + ".haute.pdf", xml, {map});
    // Keeps the heights from 720 to 1080. The third area, from 750 to 1050, stays with its margin
    // of 30, while the other two end at 330 and 690 and so fall below the page.
    const QString pdf = edit_first_page(tall, name, "page.put(\"MediaBox\", [0, 720, 460, 1080])");
    QFile::remove(tall);
    return pdf;
}

// The position is given by control points in an LGIDict instead of GDAL's own encoding. With
// `affine` the four points agree on one affine transform; without it the lower edge measures 3,100
// m against 2,800 m for the upper one, and no such transform fits them.
QString make_control_point_geopdf(const QString& folder, const QString& name, bool affine) {
    const QDir dir(folder);
    const QString raster = write_fixture_raster(folder, name);
    const QString plain = dir.filePath(name + ".simple.pdf");
    // GDAL must write no georeferencing, so that the dictionary added below is the one found. At
    // 72 DPI a pixel is a point, so with the margin of 20 the picture runs from 20 to 420 across
    // and 20 to 320 up, the very numbers the dictionary uses.
    run_program("gdal_translate", {"-q", "-of", "PDF", "-co", "GEO_ENCODING=NONE", "-co", "DPI=72", "-co", "MARGIN=20",
                                   raster, plain});
    QFile::remove(raster);
    // The frame's corners as the exporter lists them: upper left, upper right, lower
    // left, lower right; the last one moved 300 m east when they must not be affine.
    const QString pdf = edit_first_page(
        plain, name,
        QStringLiteral(R"(var proj = doc.newDictionary();
proj.put("Type", doc.newName("Projection"));
proj.put("ProjectionType", doc.newString("UT"));
proj.put("Datum", doc.newString("WE"));
proj.put("Zone", 31);
proj.put("Hemisphere", doc.newString("N"));
var lgi = doc.newDictionary();
lgi.put("Type", doc.newName("LGIDict"));
lgi.put("Version", doc.newString("2.1"));
lgi.put("Neatline", [20, 320, 420, 320, 20, 20, 420, 20]);
lgi.put("Registration", [[20, 320, 448000, 5411000], [420, 320, 450800, 5411000], [20, 20, 448000, 5408900],
                         [420, 20, %1, 5408900]]);
lgi.put("Projection", proj);
page.put("LGIDict", doc.addObject(lgi)))")
            .arg(affine ? 450800 : 451100));
    QFile::remove(plain);
    return pdf;
}

// Two layers share the name "Points" and can be told apart only by their parents. Their squares of
// 700 m lie in opposite corners of the map, red at the upper left and blue at the lower right, so
// the picture shows which of them was drawn. The blue one starts hidden.
QString make_nested_layers_geopdf(const QString& folder, const QString& name, bool radio) {
    const QDir dir(folder);
    const QString paper = write_flat_raster(dir.filePath(name + ".fond.tif"), 400, 300, 448000, 5411000, 7, {255, 255, 255});
    const QString hiking = write_flat_raster(dir.filePath(name + ".rando.tif"), 100, 100, 448000, 5411000, 7, {200, 0, 0});
    const QString cycling = write_flat_raster(dir.filePath(name + ".velo.tif"), 100, 100, 450100, 5409600, 7, {0, 0, 200});
    const QString xml = QStringLiteral(R"(<PDFComposition>
<LayerTree displayOnlyOnVisiblePages="false">
<Layer id="fond" name="Fond"/>
<Layer id="a" name="Randonnée"><Layer id="ap" name="Points"/></Layer>
<Layer id="b" name="Vélo"><Layer id="bp" name="Points" initiallyVisible="false"/></Layer>
</LayerTree>
<Page><DPI>72</DPI><Width>400</Width><Height>300</Height>%1
<Content><IfLayerOn layerId="fond"><Raster dataset="%2" georeferencingId="g"/></IfLayerOn>
<IfLayerOn layerId="ap"><Raster dataset="%3" georeferencingId="g"/></IfLayerOn>
<IfLayerOn layerId="bp"><Raster dataset="%4" georeferencingId="g"/></IfLayerOn></Content></Page>
</PDFComposition>)")
                            .arg(area_xml("g", 400, 300, 448000, 5408900, 450800, 5411000), paper, hiking, cycling);
    // When the file is to be edited it first takes a temporary name, as the edited copy gets the
    // final one.
    const QString pdf = composed_pdf(dir, radio ? name + ".simple.pdf" : name, xml, {paper, hiking, cycling});
    if (!radio)
        return pdf;
    // The two "Points" as themes of which a reader shows one at a time.
    const QString themed = edit_first_page(pdf, name, R"(var oc = doc.getTrailer().get("Root").get("OCProperties");
var ocgs = oc.get("OCGs"), points = [];
for (var i = 0; i < ocgs.length; ++i) if (ocgs.get(i).get("Name").asString() == "Points") points.push(ocgs.get(i));
oc.get("D").put("RBGroups", [points]))");
    QFile::remove(pdf);
    return themed;
}

// West, south, east and north of the frame moved in by `inset` pixels on each side: 10 pixels are
// 70 m and give 448070, 5408970, 450730 and 5410930.
std::array<double, 4> collared_neatline(int inset) {
    const double pixel = 7; // metres: 2,800 m over 400 pixels
    return {448000 + inset * pixel, 5408900 + inset * pixel, 450800 - inset * pixel, 5411000 - inset * pixel};
}

// There are two kinds of collar: the margin is blank page round the picture, in points, while the
// inset is a band of the picture itself left outside the neatline. An inset of 0 asks for no
// neatline of its own.
QString make_collared_geopdf(const QString& folder, const QString& name, int margin_points, int inset) {
    const QString raster = write_fixture_raster(folder, name);
    const QString pdf = QDir(folder).filePath(name);
    QStringList args{"-q", "-of", "PDF", "-a_srs", "EPSG:32631", "-a_ullr", "448000", "5411000", "450800", "5408900",
                     "-co", QStringLiteral("MARGIN=%1").arg(margin_points)};
    // The ring must come back to its first corner to be a valid polygon, hence five points for
    // four corners.
    if (inset > 0) {
        const auto [w, s, e, n] = collared_neatline(inset);
        args << "-co"
             << QString::asprintf("NEATLINE=POLYGON((%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f))", w, n, e, n, e,
                                  s, w, s, w, n);
    }
    run_program("gdal_translate", args << raster << pdf);
    QFile::remove(raster);
    return pdf;
}

// After the first four, the markers sit where sheets overlap, mostly 10 m inside one sheet's edge:
// 450190 east is 10 m short of the western sheets' limit at 450200. A join that cuts a sheet too
// early loses part of such a marker. The last one lies at the centre, on all four sheets.
std::vector<std::pair<double, double>> joined_map_markers() {
    return {{449000, 5409300}, {451000, 5409300}, {449000, 5407700}, {451000, 5407700}, // inside each sheet
            {450190, 5409500}, {449810, 5409000}, {449500, 5408590}, {449500, 5408410},
            {451200, 5408590}, {450190, 5407500}, {450000, 5408500}};
}

// The colour depends on the ground position alone, so overlapping sheets agree and a joined map
// can be checked at any point. Away from the markers, 449000 east and 5408500 north give {80, 120,
// 60}. Beyond the gradient's range the colour stays at its end value.
Rgb joined_map_colour(double east, double north) {
    for (const auto& [x, y] : joined_map_markers())
        if (std::abs(east - x) < JOINED_MARKER_HALF && std::abs(north - y) < JOINED_MARKER_HALF)
            return {0, 0, 0};
    return {static_cast<int>(40 + 160 * std::clamp((east - 448000) / 4000, 0.0, 1.0)),
            static_cast<int>(40 + 160 * std::clamp((north - 5407000) / 3000, 0.0, 1.0)), 60};
}

// Four sheets of 2,200 m by 1,600 m that overlap by 400 m across and 200 m up. The north-east and
// south-west ones are drawn in Lambert 93 and the others in UTM 31N, so each sheet has neighbours
// in the other system. The frames are always kept in UTM.
std::vector<JoinedSheet> make_joined_sheets(const QString& folder) {
    const QDir dir(folder);
    constexpr double pixel = 5, collar = 100;
    const std::array<double, 4> frames[] = {{448000, 5408400, 450200, 5410000},
                                            {449800, 5408400, 452000, 5410000},
                                            {448000, 5407000, 450200, 5408600},
                                            {449800, 5407000, 452000, 5408600}};
    const char* names[] = {"nord-ouest", "nord-est", "sud-ouest", "sud-est"};
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), lambert = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, 32631);
    OSRImportFromEPSG(lambert, 2154);
    // Makes x the easting and y the northing in the arrays below, whatever axis order the EPSG
    // definition gives.
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(lambert, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH to_lambert = OCTNewCoordinateTransformation(utm, lambert);
    OGRCoordinateTransformationH to_utm = OCTNewCoordinateTransformation(lambert, utm);
    std::vector<JoinedSheet> sheets;
    for (int i = 0; i < 4; ++i) {
        const auto [w, s, e, n] = frames[i];
        const bool in_lambert = i == 1 || i == 2;
        // The frame's corners, and the picture's box (frame and collar) in its own system.
        std::vector<std::pair<double, double>> corners{{w, n}, {e, n}, {e, s}, {w, s}};
        double west = w - collar, north = n + collar, east = e + collar, south = s - collar;
        if (in_lambert) {
            // The first four points are the box with its collar, the last four the bare frame. A
            // UTM rectangle comes out slightly turned in Lambert: the box is widened to the
            // upright rectangle around it, while the frame keeps its turned corners for the
            // neatline.
            double xs[] = {west, east, east, west, w, e, e, w}, ys[] = {north, north, south, south, n, n, s, s};
            EXPECT_TRUE(OCTTransform(to_lambert, 8, xs, ys, nullptr));
            west = *std::min_element(xs, xs + 4);
            east = *std::max_element(xs, xs + 4);
            south = *std::min_element(ys, ys + 4);
            north = *std::max_element(ys, ys + 4);
            for (int c = 0; c < 4; ++c)
                corners[size_t(c)] = {xs[4 + c], ys[4 + c]};
        }
        // Rounded up so that the picture covers the whole box. It may then pass the east and south
        // edges by less than a pixel, which is why the corners given to GDAL below are worked out
        // from width and height and not from `east` and `south`.
        const int width = static_cast<int>(std::ceil((east - west) / pixel));
        const int height = static_cast<int>(std::ceil((north - south) / pixel));
        // Each pixel drawn where its centre lies on the map (no resampling, so no blend of
        // the collar into the map), as an exporter draws a sheet in its own system.
        QByteArray ppm = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
        // One row of pixel centres, refilled for each row because the transform overwrites it in
        // place.
        std::vector<double> xs(static_cast<size_t>(width)), ys(static_cast<size_t>(width));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                xs[size_t(x)] = west + (x + 0.5) * pixel;
                ys[size_t(x)] = north - (y + 0.5) * pixel;
            }
            if (in_lambert) {
                // Back in UTM, the test against the frame and the colour of the ground are the
                // same for both kinds of sheet.
                EXPECT_TRUE(OCTTransform(to_utm, width, xs.data(), ys.data(), nullptr));
            }
            for (int x = 0; x < width; ++x) {
                const double ex = xs[size_t(x)], ny = ys[size_t(x)];
                const bool framed = ex > w && ex < e && ny > s && ny < n;
                // The frame's line drawn on the neatline: its inner half, a pixel wide.
                const bool line = framed && std::min({ex - w, e - ex, ny - s, n - ny}) < pixel;
                // The collar is magenta, a colour joined_map_colour never gives, so any of it in a
                // joined map shows that a collar was not cut away.
                const Rgb c = line ? Rgb{30, 30, 30} : framed ? joined_map_colour(ex, ny) : Rgb{255, 0, 255};
                ppm.append(static_cast<char>(c.r)).append(static_cast<char>(c.g)).append(static_cast<char>(c.b));
            }
        }
        const QString stem = dir.filePath(QString::fromLatin1(names[i]));
        write_file(stem + ".ppm", ppm);
        QStringList ring;
        for (const auto& [x, y] : corners)
            ring << QString::asprintf("%.3f %.3f", x, y);
        ring << ring.front();
        const QString pdf = stem + ".pdf";
        run_program("gdal_translate", {"-q", "-of", "PDF", "-a_srs", in_lambert ? "EPSG:2154" : "EPSG:32631", "-a_ullr",
                                       QString::number(west, 'f', 3), QString::number(north, 'f', 3),
                                       QString::number(west + width * pixel, 'f', 3),
                                       QString::number(north - height * pixel, 'f', 3), "-co", "MARGIN=10", "-co",
                                       "NEATLINE=POLYGON((" + ring.join(u',') + "))", stem + ".ppm", pdf});
        QFile::remove(stem + ".ppm");
        // The frame is recorded in UTM even for a Lambert sheet; the flag tells which system the
        // PDF itself uses.
        sheets.push_back({pdf, frames[i], in_lambert});
    }
    OCTDestroyCoordinateTransformation(to_lambert);
    OCTDestroyCoordinateTransformation(to_utm);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(lambert);
    return sheets;
}

// Puts a gdalinfo in front of the real one that passes its report through sed and swaps the
// NEATLINE member for `replacement`. The text goes into a sed command between single quotes, so a
// quote or an unescaped slash in it would break the script.
void fake_neatline(FakeTools& tools, const QString& replacement) {
    // Looked up before the fake is activated; afterwards the search would find the fake, which
    // would then call itself.
    const QString real = QStandardPaths::findExecutable("gdalinfo");
    ASSERT_FALSE(real.isEmpty());
    tools.add("gdalinfo", QStringLiteral("'%1' \"$@\" | sed 's/\"NEATLINE\": *\"[^\"]*\"/%2/'\n")
                              .arg(real, replacement));
    tools.activate();
}

QString make_geopdf(const QString& folder, const QString& name, Georef georef) {
    const QString raster = write_fixture_raster(folder, name);
    const QString pdf = QDir(folder).filePath(name);
    QStringList args{"-q", "-of", "PDF"};
    if (georef == Georef::Geographic)
        args << "-a_srs" << "EPSG:4326" << "-a_ullr" << "2.30" << "48.87" << "2.34" << "48.84";
    else if (georef == Georef::Projected)
        args << "-a_srs" << "EPSG:32631" << "-a_ullr" << "448000" << "5411000" << "450800" << "5408900";
    else if (georef == Georef::Lambert)
        args << "-a_srs" << "EPSG:2154" << "-a_ullr" << "940000" << "6537000" << "942800" << "6534900";
    if (georef == Georef::Rotated) {
        // The upper edge turned 12° counter-clockwise; the left edge follows at right angles.
        const QString turned = QDir(folder).filePath(name + QStringLiteral(".tif"));
        // -a_ullr can only describe an upright picture, so the turned one goes through a TIFF
        // whose three corners are set by gdal_edit.py before it becomes a PDF.
        run_program("gdal_translate", {"-q", "-a_srs", "EPSG:32631", raster, turned});
        const double angle = 12 * 3.14159265358979323846 / 180, w = 2800, h = 2100, ulx = 448000, uly = 5411000;
        // In the order that -a_ulurll takes: upper left, upper right, lower left. To the nearest
        // metre, the upper right falls at 450739, 5411582 and the lower left at 448437, 5408946.
        const QStringList corners{QString::number(ulx, 'f', 3), QString::number(uly, 'f', 3),
                                  QString::number(ulx + w * std::cos(angle), 'f', 3),
                                  QString::number(uly + w * std::sin(angle), 'f', 3),
                                  QString::number(ulx + h * std::sin(angle), 'f', 3),
                                  QString::number(uly - h * std::cos(angle), 'f', 3)};
        run_program("gdal_edit.py", QStringList{"-a_ulurll"} + corners + QStringList{turned});
        run_program("gdal_translate", {"-q", "-of", "PDF", turned, pdf});
        QFile::remove(turned);
        QFile::remove(raster);
        return pdf;
    }
    args << raster << pdf;
    run_program("gdal_translate", args);
    QFile::remove(raster);
    return pdf;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT leaves this function but not the caller, which goes on without the file. The
    // data is flushed when `file` is destroyed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened and one that is empty both give an empty array; a caller that must
// tell them apart has to check that the file exists.
QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

ReadOnlyFolder::ReadOnlyFolder(const QString& path) : path_(path) {
    QDir().mkpath(path);
    // Permission bits do not stop root from writing, so root gets a read-only file system mounted
    // over the folder instead. If the mount is refused, mounted_ stays false and the folder
    // remains writable.
    if (::geteuid() == 0) {
        mounted_ = ::mount("tmpfs", path.toUtf8().constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    } else {
        chmodded_ = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
}

// Undoes just what the constructor managed to do. Without it the mount would outlast the test, or
// the folder would stay closed to writing for whatever cleans up after it.
ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_)
        ::umount(path_.toUtf8().constData());
    if (chmodded_)
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::vector<BadInput> bad_sources(const QString& folder) {
    const QDir dir(folder);
    write_file(dir.filePath("vide.pdf"), QByteArray());
    write_file(dir.filePath("texte.pdf"), "Ceci n'est pas un PDF.\n");
    const QString whole = make_geopdf(folder, "entière.pdf", Georef::Geographic);
    // The first 2,000 bytes keep the PDF header but lose the cross-reference table at the end. The
    // file therefore still looks like a PDF and is expected to fail in gdalinfo, unlike the text
    // file, which is refused as no PDF.
    write_file(dir.filePath("corrompu.pdf"), read_file(whole).left(2000));
    make_geopdf(folder, "sans géoréférencement.pdf", Georef::None);
    QDir().mkpath(dir.filePath("dossier.pdf"));
    const QString unreadable = "gdalinfo échoué: ";
    const QString check_file = "Vérifiez que le PDF s'ouvre dans un lecteur de PDF";
    const QString not_pdf = "Ce fichier n'est pas un PDF lisible : « %1 » est vide, endommagé ou d'un autre format.";
    const QString open_it = "Ouvrez-le dans un lecteur de PDF ; s'il ne s'ouvre pas, demandez une nouvelle copie";
    // Each case gives a label, the source, the output, the expected message and the expected
    // advice. The output is left empty except in the last case, where the intact PDF serves as
    // both source and output.
    return {
        {"empty file", dir.filePath("vide.pdf"), {}, not_pdf.arg("vide.pdf"), open_it},
        {"not a PDF", dir.filePath("texte.pdf"), {}, not_pdf.arg("texte.pdf"), open_it},
        {"corrupt PDF", dir.filePath("corrompu.pdf"), {}, unreadable, check_file},
        {"PDF without georeferencing", dir.filePath("sans géoréférencement.pdf"), {},
         "Impossible d'extraire les coordonnées: PDF sans géoréférencement", "Utilisez un GeoPDF géoréférencé"},
        {"folder as source", dir.filePath("dossier.pdf"), {}, not_pdf.arg("dossier.pdf"), open_it},
        {"output = source", whole, whole, "Le fichier de sortie doit être différent du fichier source.",
         "Choisissez un autre fichier de sortie"},
    };
}

// The first column of the first row as text. A file that does not open, a faulty statement, no row
// and a NULL all give an empty string. Opening read-only also keeps a missing file from being
// created.
QString sqlite_answer(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    QString answer;
    if (sqlite3_open_v2(path.toUtf8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // The text belongs to the statement and is gone once that is finalized, so it is copied
        // into `answer` first.
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            answer = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return answer;
}

// Leaves a small valid map at `path`, as an earlier conversion might have, and returns its bytes
// so that a test can tell later whether the file was touched. An existing file is removed first,
// since its tables would make CREATE TABLE fail. The name is put straight into the SQL, so it must
// not contain an apostrophe.
QByteArray write_earlier_map(const QString& path, const QString& name) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8(), &db);
    const QByteArray sql = QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT);"
                                          "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
                                          "tile_data BLOB);"
                                          "INSERT INTO metadata VALUES ('name', '%1');"
                                          "INSERT INTO tiles VALUES (12, 2074, 2687, x'89504e47');")
                               .arg(name)
                               .toUtf8();
    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return read_file(path);
}

} // namespace morvelan::fixtures
