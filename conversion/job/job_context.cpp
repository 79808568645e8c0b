/*
 * Carries what the stages of a conversion share: they log, report progress, check for a stop and
 * prepare tool runs through JobContext, whose progress goes on to one ProgressReporter under its
 * lock.
 */
#include "conversion/job/job_context.h"

#include "conversion/common/failures.h"

namespace morvelan {

void ProgressReporter::report(ProgressPhase phase, double percent) {
    if (!sink_)
        return;
    // Held while the sink runs, so reports arrive one at a time; a sink that called report() or
    // replan() from the same thread would deadlock.
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::pair<ProgressPhase, int> step{phase, static_cast<int>(percent)};
    if (last_ == step)
        return;
    last_ = step;
    sink_(progress_.report(phase, percent));
}

void ProgressReporter::replan(PhaseShares shares) {
    const std::lock_guard<std::mutex> lock(mutex_);
    progress_.replan(shares);
}

void JobContext::log(const QString& message, const QString& level) const {
    if (log_sink)
        log_sink(message, level);
}

void JobContext::check_stop() const {
    if (stop && stop->load())
        throw StopError();
}

void JobContext::report_progress(ProgressPhase phase, double percent) const {
    if (!progress)
        return;
    // Second of four sheets (sheet 1), half drawn: (100 + 50) / 4 = 37.5 % of the extraction.
    if (phase == ProgressPhase::Extraction && sheets > 1)
        percent = (sheet * 100.0 + percent) / sheets;
    progress->report(phase, percent);
}

QString JobContext::gdal_source() const { return gdal_page_source(input_pdf, page); }

ToolRun JobContext::tool_run(QString program, QStringList arguments) const {
    ToolRun run = morvelan::tool_run(std::move(program), std::move(arguments));
    run.cancel = stop;
    give_pdf_password(run, password);
    return run;
}

} // namespace morvelan
