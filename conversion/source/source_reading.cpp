/*
 * Looks at a PDF in stages and returns as much as it learned, with the reason it stopped. The
 * cheap file check comes first, then the MuPDF survey, then gdalinfo on one page, and last the map
 * with its traced content. Each stage uses what the earlier ones left in the same SourceReading,
 * so their order matters. Failures derived from std::exception become fields of the result instead
 * of reaching the caller.
 */
#include "conversion/source/source_reading.h"

#include "conversion/tools/gdal_tool.h"

#include <exception>

#include <QDir>
#include <QTemporaryDir>

namespace morvelan {

std::optional<PageContent> traced_content(const QString& mutool, const QString& pdf, const SourceMap& map,
                                          const std::optional<PdfSurvey>& survey, const DocumentChoice& choice,
                                          std::chrono::milliseconds timeout) {
    // Without a sheet there is no map to trace for, and without a survey the georeferenced pages
    // are unknown.
    if (!survey || map.sheets.empty())
        return std::nullopt;
    int page = choice.page;
    // Must pick the same page as read_source, or the trace would describe another page than the
    // report: with pages 3 and 5 georeferenced both take 3, with none both take 1.
    if (page == ALL_PAGES) {
        const std::vector<int> pages = georeferenced_pages(*survey);
        page = pages.empty() ? 1 : pages.front();
    }
    if (choice.password.isEmpty())
        return trace_page_content(mutool, pdf, page, map.user_unit, {}, {}, {}, timeout);
    // A locked page's unlocked copy goes through a folder of its own.
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelan_trace_XXXXXX")));
    if (!folder.isValid())
        return std::nullopt;
    // The folder is a local, so it and the unlocked copy are removed when this returns, whether by
    // a result or an exception.
    return trace_page_content(mutool, pdf, page, map.user_unit, choice.password, folder.path(), {}, timeout);
}

SourceReading read_source(const QString& pdf, const DocumentChoice& choice, const QString& mutool,
                          std::chrono::milliseconds timeout) {
    SourceReading reading;
    if (!looks_like_pdf(pdf)) {
        reading.stop = SourceReading::Stop::NotPdf;
        return reading;
    }
    try {
        // An empty survey does not end the look: gdalinfo still runs, and the page falls back to 1
        // when all were asked for.
        reading.survey = survey_document(mutool, pdf, choice.password, {}, timeout);
        // A locked document is not given to GDAL, which would only say so in English.
        if (reading.survey && reading.survey->needs_password && !reading.survey->password_accepted) {
            reading.stop = SourceReading::Stop::Locked;
            return reading;
        }
        int page = choice.page;
        if (page == ALL_PAGES) {
            const std::vector<int> pages = reading.survey ? georeferenced_pages(*reading.survey) : std::vector<int>{};
            page = pages.empty() ? 1 : pages.front();
        }
        ToolRun check = tool_run(QStringLiteral("gdalinfo"), {gdal_page_source(pdf, page)});
        check.timeout = timeout;
        check.stdin_from_null = true;
        give_pdf_password(check, choice.password);
        const ToolResult checked = run_gdal_tool(check);
        // An exit status other than 0 means the tool ran and refused the page; a run that throws
        // ends in the catch below as Failed instead.
        if (checked.exit_status != 0) {
            reading.stop = SourceReading::Stop::Unreadable;
            reading.tool_said = QStringLiteral("gdalinfo échoué: ") + checked.stderr_text.trimmed();
            return reading;
        }
        reading.report = checked.stdout_text;
    } catch (const std::exception& e) {
        // What was read before the exception stays, so a survey can accompany Failed.
        reading.stop = SourceReading::Stop::Failed;
        reading.failure = QString::fromUtf8(e.what());
        return reading;
    }
    // A second try of its own: a page without a map is still a finished reading, so stop stays
    // None and the report is kept.
    try {
        reading.map = source_map(pdf, choice, reading.survey, {}, timeout);
        // The map is stored before the trace starts, so a trace that throws leaves it in place
        // with map_failure filled beside it.
        reading.map->content = traced_content(mutool, pdf, *reading.map, reading.survey, choice, timeout);
    } catch (const std::exception& e) {
        reading.map_failure = QString::fromUtf8(e.what());
    }
    return reading;
}

} // namespace morvelan
