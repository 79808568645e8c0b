#pragma once

#include "conversion/source/collar_crop.h"
#include "conversion/source/pdf_survey.h"

#include <QString>
#include <chrono>
#include <optional>

namespace morvelan {

// What a look at a source tells before anything is drawn, as far as it got: whether the
// file is a PDF, what MuPDF's survey says of it (pages, layers, a password), whether GDAL
// reads the page, and the map on it.
struct SourceReading {
    enum class Stop {
        None,       // read to its end: `report`, and `map` when the page has one
        NotPdf,     // the file does not start as a PDF does
        Locked,     // a password is needed (no one given, or the wrong one)
        Unreadable, // GDAL could not open the page: `tool_said`
        Failed,     // a tool failed or took too long: `failure`
    };
    Stop stop = Stop::None;
    QString report;       // gdalinfo's report of the page
    QString tool_said;    // what gdalinfo said when it could not read the page
    QString failure;      // why the look stopped (Failed)
    QString map_failure;  // why the page has no map (no georeferencing…), when read
    std::optional<PdfSurvey> survey;
    std::optional<SourceMap> map;
};

// What the page `choice` shows of `pdf` draws (see trace_page_content), traced by
// `mutool`; none without a survey or in time.
std::optional<PageContent> traced_content(const QString& mutool, const QString& pdf, const SourceMap& map,
                                          const std::optional<PdfSurvey>& survey, const DocumentChoice& choice,
                                          std::chrono::milliseconds timeout);

// Looks at `pdf` (an absolute path) as `choice` asks: its page (the first georeferenced
// one when all are asked for) and its password. MuPDF and gdalinfo run, never longer
// than `timeout` each.
SourceReading read_source(const QString& pdf, const DocumentChoice& choice, const QString& mutool,
                          std::chrono::milliseconds timeout);

} // namespace morvelan
