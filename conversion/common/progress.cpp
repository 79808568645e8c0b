#include "conversion/common/progress.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace morvelan {
namespace {

constexpr ProgressPhase PHASES[] = {ProgressPhase::Extraction, ProgressPhase::BaseTiles, ProgressPhase::OverviewTiles,
                                   ProgressPhase::Writer};

} // namespace

double PhaseShares::of(ProgressPhase phase) const {
    switch (phase) {
    case ProgressPhase::Extraction:
        return extraction;
    case ProgressPhase::BaseTiles:
        return base_tiles;
    case ProgressPhase::OverviewTiles:
        return overview_tiles;
    case ProgressPhase::Writer:
        return writer;
    }
    return 0;
}

PhaseShares phase_shares(PageRendering renderer, TilingEngine engine) {
    // The benchmark map at zoom 12 to 16 with the form's 4 threads: phase_shares_* of
    // bench/run.sh (2026-12-17). Our engine writes as it tiles: its writer is the
    // closing sync and check. GDAL's page with gdal2tiles is those two runs combined.
    if (engine == TilingEngine::Gdal)
        return renderer == PageRendering::Mutool ? PhaseShares{0.26, 0.66, 0, 0.08} : PhaseShares{0.78, 0.195, 0, 0.025};
    return renderer == PageRendering::Mutool ? PhaseShares{0.04, 0.71, 0.22, 0.03}
                                             : PhaseShares{0.31, 0.515, 0.152, 0.023};
}

void GdalProgressBar::feed(QStringView text) {
    for (const QChar c : text) {
        if (c.isDigit()) {
            number_ += c;
            continue;
        }
        take_number();
        if (c == u'.' && last_mark_ >= 0 && last_mark_ < 100 && dots_ < 3) {
            ++dots_;
            percent_ = std::max(percent_, last_mark_ + 2.5 * dots_);
        }
    }
    // The next mark, when a piece ends on it, counts now: the tool flushes after it and
    // may print nothing more for a while. Anything else waits for its end.
    if (!number_.isEmpty() && number_.toInt() == next_mark())
        take_number();
}

void GdalProgressBar::take_number() {
    if (number_.isEmpty())
        return;
    // The bar counts 0, 10, 20... in order: any other number (in a warning printed
    // across the bar) is not its.
    const int value = number_.toInt();
    number_.clear();
    if (value == next_mark() && value <= 100) {
        last_mark_ = value;
        dots_ = 0;
        percent_ = std::max(percent_, static_cast<double>(value));
    }
}

void TilerProgressReader::feed(QStringView text) {
    static const QString heading = QStringLiteral("Generating Overview Tiles:");
    pending_ += text;
    if (!overview_) {
        const qsizetype at = pending_.indexOf(heading);
        if (at < 0) {
            // Keep what could be the start of the heading for the next piece.
            qsizetype keep = std::min(pending_.size(), heading.size() - 1);
            while (keep > 0 && !heading.startsWith(QStringView(pending_).right(keep)))
                --keep;
            base_bar_.feed(QStringView(pending_).left(pending_.size() - keep));
            pending_ = pending_.right(keep);
            return;
        }
        base_bar_.feed(QStringView(pending_).left(at));
        overview_ = true;
        pending_ = pending_.mid(at + heading.size());
    }
    overview_bar_.feed(pending_);
    pending_.clear();
}

QString phase_name(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::Extraction:
        return QStringLiteral("Extraction du raster");
    case ProgressPhase::BaseTiles:
        return QStringLiteral("Tuiles de base");
    case ProgressPhase::OverviewTiles:
        return QStringLiteral("Tuiles des petits zooms");
    case ProgressPhase::Writer:
        return QStringLiteral("Écriture du MBTiles");
    }
    return {};
}

PhaseShares phase_shares(PageRendering renderer, TilingEngine engine, const ConversionWork& work) {
    // Seconds of one thread, on the benchmark map at zoom 12 to 16 and 12 to 18
    // (2026-12-29, 15 cores): a megapixel drawn (MuPDF uses up to 8 threads; GDAL's
    // strips as they ran there); with our engine a tile cut from the page, a megapixel
    // of the page read by a level cut from it, a tile made from the level below;
    // gdal2tiles' tiles per process; the closing sync and check, and a tile written and
    // checked (one thread).
    const double threads = std::max(1, work.threads);
    const double drawing = renderer == PageRendering::Mutool ? 0.115 / std::min(threads, 8.0) : 0.258;
    const double extraction = work.page_megapixels * drawing;
    double base = 0, overview = 0, writer = 0;
    if (engine == TilingEngine::Gdal) {
        // The levels above the cut ones are made by one thread.
        base = (work.deep_tiles * 0.00615 + work.warped_megapixels * 0.0785) / threads + work.upper_tiles * 0.003;
        writer = 0.3 + (work.deep_tiles + work.upper_tiles) * 0.00005;
    } else {
        base = work.deep_tiles * 0.072 / threads;
        overview = work.upper_tiles * 0.058 / threads;
        writer = (work.deep_tiles + work.upper_tiles) * 0.00043;
    }
    const double whole = extraction + base + overview + writer;
    if (whole <= 0)
        return phase_shares(renderer, engine);
    return {extraction / whole, base / whole, overview / whole, writer / whole};
}

ProgressReport ConversionProgress::report(ProgressPhase phase, double phase_percent, Clock::time_point now) {
    const double fraction = std::clamp(phase_percent, 0.0, 100.0) / 100.0;
    const int order = static_cast<int>(std::find(std::begin(PHASES), std::end(PHASES), phase) - std::begin(PHASES));
    // A phase reached starts its own clock where the last one was last heard of (the
    // work between them is the new phase's setting up); a tiler retried starts none.
    if (order > phase_) {
        phase_ = order;
        phase_start_ = phase_ > 0 && last_report_ > start_ ? last_report_ : now;
        mark_.reset();
    }
    last_report_ = now;
    double before = 0, after = 0;
    for (int i = 0; i < static_cast<int>(std::size(PHASES)); ++i) {
        if (i < order)
            before += shares_.of(PHASES[i]);
        else if (i > order)
            after += shares_.of(PHASES[i]);
    }
    const double share = shares_.of(phase);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double in_phase = std::chrono::duration<double>(now - phase_start_).count();
    const double done = before + share * fraction; // of the whole, by the shares
    ProgressReport report;
    report.phase = phase;
    report.phase_percent = fraction * 100;
    if (fraction >= 1 && after <= 0) {
        total_ = 1;
        report.total_percent = 100;
        report.remaining = std::chrono::seconds(0);
        return report;
    }
    // Evidence: a phase over, or a fiftieth of this one, and two seconds of the run.
    const bool own_pace = fraction >= 0.02 && in_phase > 0 && share > 0;
    // The phase's pace is then timed from that fiftieth on, once it has gone on a
    // twentieth more for a second and a half: its start (the workers' first blocks, a
    // tool starting) is no measure of it.
    if (own_pace && !mark_)
        mark_ = std::pair{now, fraction};
    std::optional<double> left;
    if (elapsed >= 2 && done > 0 && (before > 0.005 || own_pace)) {
        // Seconds a whole share costs: at this phase's own pace once it shows one (the
        // phases after it count tiles as it does), else at the whole run's so far.
        double pace = elapsed / done;
        const double since_mark = own_pace ? std::chrono::duration<double>(now - mark_->first).count() : 0;
        if (own_pace && fraction - mark_->second >= 0.05 && since_mark >= 1.5)
            pace = since_mark / ((fraction - mark_->second) * share);
        else if (own_pace)
            pace = in_phase / (fraction * share);
        left = std::max(0.0, share * (1 - fraction) * pace + after * pace);
    }
    if (left)
        report.remaining = std::chrono::seconds(std::lround(*left));
    total_ = std::max(total_, std::min(0.99, done));
    report.total_percent = total_ * 100;
    return report;
}

QString remaining_text(std::chrono::seconds remaining) {
    const long long s = remaining.count();
    if (s < 60)
        return QStringLiteral("≈ %1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("≈ %1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("≈ %1 h %2 min").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QChar(u'0'));
}

QString progress_label(const ProgressReport& report) {
    QString text = report.maps > 0 ? QStringLiteral("Carte %1 / %2 · ").arg(report.map).arg(report.maps) : QString();
    text += QStringLiteral("%1 · %2 %").arg(phase_name(report.phase)).arg(std::floor(report.total_percent + 1e-9));
    if (report.remaining)
        text += QStringLiteral(" · reste ") + remaining_text(*report.remaining);
    return text;
}

QString progress_line(const ProgressReport& report) {
    QString text = report.maps > 0 ? QStringLiteral("Carte %1 / %2 · ").arg(report.map).arg(report.maps) : QString();
    text += QStringLiteral("%1 : %2 % · total %3 %")
                       .arg(phase_name(report.phase))
                       .arg(std::floor(report.phase_percent))
                       .arg(std::floor(report.total_percent + 1e-9));
    if (report.remaining)
        text += QStringLiteral(" · reste ") + remaining_text(*report.remaining);
    return text;
}

} // namespace morvelan
