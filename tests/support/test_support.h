#pragma once

#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace morvelan::fixtures {

// Points the user's configuration folder (XDG_CONFIG_HOME) at a folder of this test
// process's own, inherited by the programs it starts: the window's remembered choices
// never come from, or go to, the real user's.
void isolate_user_config();


// A folder of fake tools: small shell scripts that a test puts first on the search path
// when a tool must fail, hang or print something exact.
class FakeTools {
public:
    FakeTools();
    // Writes an executable script `name` whose body is `script` (after a sh shebang).
    QString add(const QString& name, const QString& script);
    QString path() const { return dir_.path(); }
    // The environment with this folder first on PATH.
    QProcessEnvironment environment() const;
    // Puts this folder first on PATH for the current process until destruction.
    void activate();
    ~FakeTools();

private:
    QTemporaryDir dir_;
    std::optional<QByteArray> saved_path_;
};

// How a test GeoPDF is georeferenced.
// Projected is UTM 31N; Lambert is Lambert-93, as French maps are drawn.
enum class Georef { Geographic, Projected, Rotated, None, Lambert };

// The pixel colour of the synthetic map at (x, y) of its width × height grid: smooth
// ramps in red and green, 40-pixel squares in blue.
struct Rgb {
    int r, g, b;
};
Rgb fixture_colour(int x, int y, int width, int height);

// A small GeoPDF made by GDAL itself from a synthetic raster (400 × 300 pixels):
// geographic over 2.30..2.34 E, 48.84..48.87 N; projected in UTM 31N (EPSG:32631) over
// the same area; in UTM 31N turned 12° counter-clockwise about its upper-left corner; or
// without any georeferencing. Returns the PDF's path.
QString make_geopdf(const QString& folder, const QString& name, Georef georef);

// A projected GeoPDF (as Georef::Projected) whose page is the raster at `dpi`: 125 gives
// a page of 230.4 × 172.8 points, whose sizes are not whole.
QString make_geopdf_at_dpi(const QString& folder, const QString& name, int dpi);

// A GeoPDF of UTM 31N at 300 dpi whose picture is shading and fine detail all over, as a
// scanned relief map has (the synthetic map's flat squares would weigh little anywhere):
// `width` x `height` pixels of 3.5 m from (448000, 5411000); in a layer of that name when
// `layer` is given. Returns the PDF's path.
QString make_relief_geopdf(const QString& folder, const QString& name, int width, int height,
                           const QString& layer = {});

// Two neighbouring sheets of UTM 31N, each a page: page 1 is the synthetic map as
// Georef::Projected with, over its lower-left 80 x 60 points, a blue inset of its own
// georeferenced area far away, and a black layer "Grille de l'été" over the whole map,
// hidden by default; page 2 is a green sheet east of it.
QString make_atlas_geopdf(const QString& folder, const QString& name);
// Two neighbouring sheets of UTM 31N as make_atlas_geopdf places them, each a page with a
// white collar of `margin_points` round its map (its neatline): a blue sheet, then a
// green one east of it.
QString make_collared_atlas_geopdf(const QString& folder, const QString& name, int margin_points);

// A page as print-layout exporters write it: a red map of UTM 31N (as Georef::Projected)
// in a white collar of 30 points, with a blue inset of its own area 20 points inside the
// map's lower-left corner (80 x 60 points, far away), each area's corners listed upper
// left, upper right, lower left, lower right: GDAL's NEATLINE crosses itself.
QString make_layout_geopdf(const QString& folder, const QString& name);
// A vector sheet as GDAL's composition writer makes it, over the synthetic map's area of
// UTM 31N (400 x 300 points, 7 m a point, no picture): a grid of hairlines every 350 m
// (50 points) in dark red, from (448000, 5411000), and a label by each crossing.
QString make_vector_sheet_geopdf(const QString& folder, const QString& name);
// A layout of three maps exported as one page: the frames of two maps of other pages lie
// off it, listed first; the one on the page (400 x 300 points at 30, 30 of a 460 x 360
// page) is the collared sheet's map, flat red (200, 0, 0), its corners crosswise.
QString make_three_maps_geopdf(const QString& folder, const QString& name);
// The collared sheet (20 points of margin) georeferenced as an OGC best-practice
// exporter writes it: an LGIDict whose registration GDAL reports as four control points
// at the frame's corners, no geotransform; `affine` false moves the lower right corner's
// point 300 m east, so that no affine transform fits them.
// A sheet whose layers nest under groups and share names: "Fond" (white paper),
// "Randonnée" > "Points" (a red square at the top-left corner, 700 m a side) and "Vélo" >
// "Points" (a blue one at the bottom-right corner, hidden in the default view); with
// `radio`, the two "Points" are a reader's radio group.
QString make_nested_layers_geopdf(const QString& folder, const QString& name, bool radio = false);
QString make_control_point_geopdf(const QString& folder, const QString& name, bool affine = true);

// A copy of `pdf` named `name` beside it, its first page changed by `javascript`, run by
// `mutool run` with `page` the page's dictionary: e.g. `page.put("Rotate", 90)`.
QString edit_first_page(const QString& pdf, const QString& name, const QString& javascript);

// A sheet with a collar, projected as Georef::Projected: a white margin of
// `margin_points` around the image, and the neatline (the map area) `inset` pixels
// inside the image's edges (0: the image's own edges).
QString make_collared_geopdf(const QString& folder, const QString& name, int margin_points, int inset);
// The neatline of make_collared_geopdf in UTM 31N: west, south, east, north.
std::array<double, 4> collared_neatline(int inset);

// One map of UTM 31N, 4 × 3 km from (448000, 5407000), printed as the four sheets of a
// series, 2 × 2, whose frames overlap by 200 m: north-west, north-east, south-west,
// south-east in that order, the north-east and south-west ones reprojected to
// Lambert-93 (EPSG:2154). Each sheet's picture is 5 m a pixel, each pixel drawn where
// its centre lies; its collar (100 m round the frame) magenta, the frame's line drawn on
// the neatline (its inner half, a pixel of grey 30 inside the frame), in a white margin
// of 10 points; its NEATLINE is its frame.
struct JoinedSheet {
    QString pdf;
    std::array<double, 4> frame; // west, south, east, north in UTM 31N
    bool lambert = false;
};
std::vector<JoinedSheet> make_joined_sheets(const QString& folder);
// The map's colour at a point of UTM 31N: ramps of red (west to east) and green (south
// to north) on blue 60, never white; black on the 20-m squares centred on the markers.
Rgb joined_map_colour(double east, double north);
// The markers' centres in UTM 31N: one inside each sheet, the others 12 m or so from the
// frames' shared edges, and the middle of the four sheets' common corner.
std::vector<std::pair<double, double>> joined_map_markers();
inline constexpr double JOINED_MARKER_HALF = 10; // metres

// Puts first on the search path a gdalinfo that prints the real one's report with its
// NEATLINE item replaced by `replacement` (a whole JSON member): a sheet with a neatline
// GDAL's writer cannot make, or with none.
void fake_neatline(FakeTools& tools, const QString& replacement);

// The command-line converter's standard error without its progress lines, and those
// lines alone.
QString without_progress_lines(const QString& err);
QStringList progress_lines(const QString& err);

// Runs a program and returns its standard output; fails the test on a non-zero status.
QByteArray run_program(const QString& program, const QStringList& arguments);

// A folder where the program cannot write while this lives: a read-only file system
// mounted over it when running as root (whom permissions do not stop), else its write
// permissions taken away. `active` says whether either worked.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path);
    ~ReadOnlyFolder();
    bool active() const { return mounted_ || chmodded_; }

private:
    QString path_;
    bool mounted_ = false;
    bool chmodded_ = false;
};

// The bad sources a user may give, made in `folder`: each a source path, the output to
// ask for (empty for the default), and how the failure's message and advice begin.
struct BadInput {
    QString name;
    QString source;
    QString output;
    QString message;
    QString advice;
};
std::vector<BadInput> bad_sources(const QString& folder);

// The first column of the first row that `sql` answers in the SQLite file; empty when none.
QString sqlite_answer(const QString& path, const char* sql);

// An earlier map at `path`: a small MBTiles named `name`, one tile. Returns its bytes,
// which a run that must keep it leaves as they are.
QByteArray write_earlier_map(const QString& path, const QString& name);

// Writes `bytes` to `path`, creating the parent folders.

void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// How far an image lies from a reference, in pixels, by least squares on the
// reference's gradient: image(x) ≈ reference(x + shift). `reference(x, y)` and
// `image(x, y)` give grey levels; only the pixels inside `area` (less a border of one)
// where `use(x, y)` holds count.
template <class Reference, class Image, class Use>
std::pair<double, double> shift_between(const QRect& area, Reference reference, Image image, Use use) {
    double xx = 0, xy = 0, yy = 0, xd = 0, yd = 0;
    for (int y = area.top() + 1; y < area.bottom(); ++y)
        for (int x = area.left() + 1; x < area.right(); ++x) {
            if (!use(x, y))
                continue;
            const double gx = (reference(x + 1, y) - reference(x - 1, y)) / 2;
            const double gy = (reference(x, y + 1) - reference(x, y - 1)) / 2;
            const double d = image(x, y) - reference(x, y);
            xx += gx * gx, xy += gx * gy, yy += gy * gy, xd += gx * d, yd += gy * d;
        }
    const double det = xx * yy - xy * xy;
    if (det <= 0)
        return {0, 0};
    return {(yy * xd - xy * yd) / det, (xx * yd - xy * xd) / det};
}

} // namespace morvelan::fixtures
