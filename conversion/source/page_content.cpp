/*
 * Finds out what a PDF page draws and how finely it is worth drawing. A trace run of mutool
 * streams its text into PageTraceReader, which joins the pieces into lines, counts paths, texts
 * and pictures and keeps the finest picture's resolution. A page given with a password is first
 * saved as an unlocked copy, and that copy is traced in its place. fine_drawing_dpi then turns the
 * counts into a resolution for the deepest level, or into 0.
 */
#include "conversion/source/page_content.h"

#include "conversion/common/failures.h"
#include "conversion/source/map_estimate.h"
#include "conversion/source/pdf_survey.h"
#include "conversion/tools/gdal_tool.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace morvelan {
namespace {

constexpr double RASTER_DPI = 300;
// Finer than the picture by less than this, the picture serves.
constexpr double WORTH_IT = 1.05;

// Gives 0 for an attribute that is absent, has no closing quote or is not a number; `found` tells
// only whether the name was there.
double attribute(QStringView line, QLatin1String name, bool* found = nullptr) {
    const qsizetype at = line.indexOf(name + QLatin1String("=\""));
    if (found)
        *found = at >= 0;
    if (at < 0)
        return 0;
    const qsizetype start = at + name.size() + 2;
    const qsizetype end = line.indexOf(u'"', start);
    return end < 0 ? 0 : line.mid(start, end - start).toDouble();
}

} // namespace

// The output comes in pieces that may break inside a line, so what follows the last newline waits
// in pending_ for the next call.
void PageTraceReader::feed(QStringView text) {
    pending_ += text;
    qsizetype start = 0, end;
    while ((end = pending_.indexOf(u'\n', start)) >= 0) {
        line(QStringView(pending_).mid(start, end - start));
        start = end + 1;
    }
    // Cut once, after the loop: the views handed to line() point into pending_, which must not
    // change while they are read.
    pending_.remove(0, start);
}

void PageTraceReader::line(QStringView text) {
    const QStringView element = text.trimmed();
    if (!element.startsWith(u'<'))
        return;
    // Prefixes are compared, so the fill_image test below also takes picture masks; a closing tag
    // has a slash second and counts for nothing.
    if (element.startsWith(QLatin1String("<fill_path")) ||
        element.startsWith(QLatin1String("<stroke_path"))) {
        ++content_.paths;
    } else if (element.startsWith(QLatin1String("<fill_text")) ||
               element.startsWith(QLatin1String("<stroke_text"))) {
        ++content_.texts;
    } else if (element.startsWith(QLatin1String("<fill_image"))) {
        // transform="a b c d e f" takes the picture's unit square to its place on the page,
        // in points: its sides are (a, b) and (c, d).
        ++content_.pictures;
        const qsizetype at = element.indexOf(QLatin1String("transform=\""));
        if (at < 0)
            return;
        const qsizetype start = at + 11;
        const QList<QStringView> m =
            element.mid(start, element.indexOf(u'"', start) - start).split(u' ');
        if (m.size() < 4)
            return;
        // Dividing by the unit brings MuPDF's points back to the page's grid: a side of 144 points
        // with a unit of 2 is 72 across, and 600 pixels over it make 600 * 72 / 72 = 600 dpi.
        const double across = std::hypot(m[0].toDouble(), m[1].toDouble()) / user_unit_;
        const double down = std::hypot(m[2].toDouble(), m[3].toDouble()) / user_unit_;
        const double width = attribute(element, QLatin1String("width"));
        const double height = attribute(element, QLatin1String("height"));
        if (across > 0)
            content_.finest_picture_dpi =
                std::max(content_.finest_picture_dpi, width * 72 / across);
        if (down > 0)
            content_.finest_picture_dpi = std::max(content_.finest_picture_dpi, height * 72 / down);
    }
}

double fine_drawing_dpi(const PageContent& content, double raster_resolution, int max_zoom) {
    if (raster_resolution <= 0)
        return 0;
    // The deepest level's pixel on the page: so many of the 300-dpi picture's pixels.
    double dpi = RASTER_DPI * raster_resolution / level_resolution(max_zoom);
    // Pictures of 4 m a pixel and a level of 1 m ask for 1200 dpi; a page of pictures alone, the
    // finest at 600, gets 600, and one at 310 gets 0, being under 315.
    if (!content.drawn_in_vectors())
        dpi = std::min(dpi, content.finest_picture_dpi);
    return dpi > RASTER_DPI * WORTH_IT ? dpi : 0;
}

std::optional<PageContent> trace_page_content(const QString& mutool, const QString& pdf, int page,
                                              double user_unit, const QString& password,
                                              const QString& folder,
                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                              std::chrono::milliseconds timeout) {
    if (mutool.isEmpty())
        return std::nullopt;
    QString traced = pdf;
    if (!password.isEmpty()) {
        traced = folder + QStringLiteral("/trace_ouvert.pdf");
        ToolRun opening = decrypted_copy_run(mutool, pdf, password, traced, folder);
        opening.cancel = cancel;
        opening.timeout = timeout;
        const ToolResult opened = run_gdal_tool(opening);
        if (opened.exit_status != 0 || !QFile::exists(traced)) {
            QFile::remove(traced);
            return std::nullopt;
        }
    }
    // Removes the unlocked copy on return and when an exception such as a stop passes through. The
    // path stays empty when the source itself is traced, so that the pilot's file is not deleted.
    struct CopyGone {
        QString path;
        ~CopyGone() {
            if (!path.isEmpty())
                QFile::remove(path);
        }
    } gone{traced != pdf ? traced : QString()};
    // A trace that takes too long says nothing: the page is drawn as it always was.
    try {
        return trace_page_content(mutool, traced, page, user_unit, std::move(cancel), timeout);
    } catch (const TimeoutError&) {
        return std::nullopt;
    }
}

std::optional<PageContent> trace_page_content(const QString& mutool, const QString& pdf, int page,
                                              double user_unit,
                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                              std::optional<std::chrono::milliseconds> timeout) {
    if (mutool.isEmpty())
        return std::nullopt;
    // The reader divides by the unit, so zero or a negative one becomes 1.
    PageTraceReader reader(user_unit > 0 ? user_unit : 1);
    // A page of a million lines traces to hundreds of megabytes: read as it comes, never
    // kept.
    ToolRun run = tool_run(mutool, {QStringLiteral("trace"), pdf, QString::number(page)});
    run.stdin_from_null = true;
    run.cancel = std::move(cancel);
    run.timeout = timeout;
    run.keep_output = false;
    run.on_output = [&reader](const QString& text) { reader.feed(text); };
    const ToolResult traced = run_gdal_tool(run);
    // Ends a last line that came without its newline, which would otherwise stay in pending_
    // uncounted.
    reader.feed(u"\n");
    // A trace cut short by an error would count too little, so its figures are dropped even when
    // the exit status is 0.
    if (traced.exit_status != 0 || traced.stderr_text.contains(QLatin1String("error:")))
        return std::nullopt;
    return reader.content();
}

} // namespace morvelan
