#pragma once

#include "conversion/tools/gdal_tool.h"

#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace morvelan {

// The boxes of a PDF page in points, as the PDF writes them (inherited ones included).
struct PageBoxes {
    QRectF media; // x, y from the lower left
    std::optional<QRectF> crop;
    int rotate = 0; // degrees, clockwise: 0, 90, 180 or 270
    // The length of one unit in points (/UserUnit). GDAL ignores it and MuPDF honours it:
    // the page's grid is drawn in units, so that both renderers give the same pixels.
    double user_unit = 1;
    // What a reader shows: the CropBox within the MediaBox.
    QRectF drawn() const { return crop ? crop->intersected(media) : media; }
};

// A georeferenced area of a page: a viewport with a measure, or an LGIDict entry.
struct MapArea {
    QRectF frame; // points of the unturned page
    // A viewport's own georeferencing: points of its frame, as fractions of its width and
    // height from its lower left corner, and where they lie (longitude, latitude) in the
    // geographic system of `epsg`, else of `wkt`. Empty for an LGIDict entry.
    std::vector<QPointF> frame_points;
    std::vector<QPointF> lonlat_points;
    int epsg = 0;
    QString wkt;
};

// One page of the document.
struct SurveyedPage {
    PageBoxes boxes;
    // The page's georeferenced areas, in the document's order; empty when the page
    // declares none of either kind.
    std::vector<MapArea> areas;
};

// An optional-content layer, as the PDF names it, and whether the document's default
// view shows it.
struct PdfLayer {
    QString name;
    bool shown = true;
    // The names of the groups it lies in, outermost first, as a reader's layer panel
    // nests it.
    QStringList parents;
    // Its set of layers of which a reader shows one at a time; -1: none.
    int radio_group = -1;
    // How the pilot and the job name it: its name, or where another layer has the same
    // name, its groups' names and its own joined by "/" ("Vélo/Points").
    QString key;
};

// What MuPDF reads of the document itself: GDAL says nothing of a page's rotation, of
// the layers a reader hides, or of the areas beside the one it reads.
struct PdfSurvey {
    bool needs_password = false;
    bool password_accepted = true; // false: none was given, or it is wrong
    std::vector<SurveyedPage> pages;
    std::vector<PdfLayer> layers;
};

// What the pilot chose of a document: its page, its password, its layers.
struct DocumentChoice {
    int page = 1; // from 1, or ALL_PAGES
    // Opens a protected PDF; empty: none. Never logged, never written.
    QString password;
    // The layers hidden, by their names in the PDF; unset: as the document shows them.
    std::optional<QStringList> layers_off;
    // The page's georeferenced area, from 1 among those on the page; 0: as the job chooses.
    int area = 0;
};

// The file starts as a PDF does: "%PDF" within its first 1024 bytes. False for an empty
// file, a folder, or a file of another format.
bool looks_like_pdf(const QString& path);

// Reads the survey that the script printed. Throws ConversionError when it cannot.
PdfSurvey read_pdf_survey(const QString& json);

// A run of `mutool` that surveys `pdf`; `password` goes through its standard input.
ToolRun pdf_survey_run(const QString& mutool, const QString& pdf, const QString& password,
                       const QString& script_folder);

// The survey of `pdf` by `mutool`, outside a job (the window's check, the estimate);
// none when mutool is missing or cannot read the file. Throws StopError when `cancel`
// is raised, TimeoutError past `timeout`.
std::optional<PdfSurvey> survey_document(const QString& mutool, const QString& pdf, const QString& password,
                                         std::shared_ptr<const std::atomic<bool>> cancel = {},
                                         std::optional<std::chrono::milliseconds> timeout = {});

// Throws ConversionError, in French, when the survey found the document locked: no
// password given, or the wrong one.
void refuse_if_locked(const PdfSurvey& survey, const QString& password);

// The pages that declare a georeferenced area, from 1.
std::vector<int> georeferenced_pages(const PdfSurvey& survey);

// The layers hidden, by their keys: those chosen, else those the document's default view
// hides.
QStringList layers_hidden(const std::optional<QStringList>& chosen, const PdfSurvey& survey);
// The places, among the document's layers (its /OCGs, as the survey lists them), of those
// hidden by their keys.
std::vector<int> layer_places(const QStringList& hidden, const PdfSurvey& survey);

// A copy of `pdf` without its encryption, opened with `password` (through standard
// input), at `copy`: what a tool that takes passwords only as arguments can read.
ToolRun decrypted_copy_run(const QString& mutool, const QString& pdf, const QString& password,
                           const QString& copy, const QString& script_folder);

} // namespace morvelan
