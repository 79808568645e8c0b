#pragma once

#include "conversion/common/log_line.h"
#include "conversion/common/progress.h"
#include "conversion/tools/gdal_tool.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvelan {

// Tells a sink the conversion's progress, once per whole per cent of a phase, from any
// of the job's threads; the time left counts from its construction.
class ProgressReporter {
public:
    explicit ProgressReporter(ProgressSink sink, PhaseShares shares = phase_shares(PageRendering::Mutool,
                                                                                   TilingEngine::Gdal))
        : sink_(std::move(sink)), progress_(shares) {}
    void report(ProgressPhase phase, double percent);
    // What the conversion will make, once the source is read.
    void replan(PhaseShares shares);

private:
    ProgressSink sink_;
    ConversionProgress progress_;
    std::mutex mutex_;
    std::optional<std::pair<ProgressPhase, int>> last_;
};

// What every stage of one conversion receives from the job: the source, the zoom range
// and threads asked for, where the stage speaks, whether it must stop, and the folder
// its files go into.
struct JobContext {
    QString input_pdf;
    int page = 1; // the page converted, from 1
    // Opens the source; empty when it needs none. Never logged, never written.
    QString password;
    QString work_folder;
    int min_zoom = 12;
    int max_zoom = 18;
    int threads = 4;
    // Tiles of more than 256 colours quantised to 256: a smaller file.
    bool compact = false;
    LogSink log_sink;
    std::shared_ptr<std::atomic<bool>> stop;
    // None outside a run: nothing is told.
    ProgressReporter* progress = nullptr;
    // The page drawn among those of a map of several: each page's render is its share
    // of the extraction's progress.
    int sheet = 0;
    int sheets = 1;

    void log(const QString& message, const QString& level = LogLevel::INFO) const;
    // Throws StopError once the job has been asked to stop.
    void check_stop() const;
    void report_progress(ProgressPhase phase, double percent) const;
    // What GDAL's tools open: the file, or its page as "PDF:N:file".
    QString gdal_source() const;
    // A tool run that the job's stop ends at once; GDAL's tools find the password in
    // their environment, never among their arguments.
    ToolRun tool_run(QString program, QStringList arguments) const;
};

} // namespace morvelan
