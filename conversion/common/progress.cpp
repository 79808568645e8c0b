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

ProgressReport ConversionProgress::report(ProgressPhase phase, double phase_percent, Clock::time_point now) {
    const double fraction = std::clamp(phase_percent, 0.0, 100.0) / 100.0;
    double before = 0;
    for (const ProgressPhase earlier : PHASES) {
        if (earlier == phase)
            break;
        before += shares_.of(earlier);
    }
    const double share = shares_.of(phase);
    total_ = std::max(total_, before + share * fraction);
    ProgressReport report;
    report.phase = phase;
    report.phase_percent = fraction * 100;
    report.total_percent = std::min(total_ * 100, 100.0);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Too early a rate says little: wait for 1 % and two seconds.
    if (total_ >= 0.01 && elapsed >= 2 && total_ < 1)
        report.remaining = std::chrono::seconds(std::lround(elapsed / total_ * (1 - total_)));
    else if (total_ >= 1)
        report.remaining = std::chrono::seconds(0);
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
    QString text = QStringLiteral("%1 · %2 %").arg(phase_name(report.phase)).arg(std::floor(report.total_percent));
    if (report.remaining)
        text += QStringLiteral(" · reste ") + remaining_text(*report.remaining);
    return text;
}

QString progress_line(const ProgressReport& report) {
    QString text = QStringLiteral("%1 : %2 % · total %3 %")
                       .arg(phase_name(report.phase))
                       .arg(std::floor(report.phase_percent))
                       .arg(std::floor(report.total_percent));
    if (report.remaining)
        text += QStringLiteral(" · reste ") + remaining_text(*report.remaining);
    return text;
}

} // namespace morvelan
