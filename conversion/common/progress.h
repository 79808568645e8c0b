#pragma once

#include "conversion/common/page_rendering.h"
#include "conversion/common/tiling_engine.h"

#include <QString>
#include <QStringView>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace morvelan {

// Reads GDAL's text progress bar as it arrives ("0...10...20...", one dot per 2.5 %,
// "100 - done."), however the text is cut into pieces. Text that is not the bar (a
// warning in the middle of it) moves nothing.
class GdalProgressBar {
public:
    void feed(QStringView text);
    // 0 to 100.
    double percent() const { return percent_; }

private:
    int next_mark() const { return last_mark_ < 0 ? 0 : last_mark_ + 10; }
    // The digits read so far, as a mark if they are the next one.
    void take_number();

    QString number_;  // digits read since the last mark
    int last_mark_ = -1; // the last tens number read
    int dots_ = 0;       // dots since it
    double percent_ = 0;
};

// Reads gdal2tiles' output: a bar after "Generating Base Tiles:", another after
// "Generating Overview Tiles:".
class TilerProgressReader {
public:
    void feed(QStringView text);
    bool in_overview() const { return overview_; }
    double percent() const { return overview_ ? overview_bar_.percent() : base_bar_.percent(); }

private:
    QString pending_; // the end of the text, where a heading may be cut in two
    bool overview_ = false;
    GdalProgressBar base_bar_, overview_bar_;
};

// The stages of a conversion that report progress, in their order.
enum class ProgressPhase { Extraction, BaseTiles, OverviewTiles, Writer };

// The phase's name as the user reads it: "Tuiles de base".
QString phase_name(ProgressPhase phase);

// One moment of a conversion's progress.
struct ProgressReport {
    ProgressPhase phase = ProgressPhase::Extraction;
    double phase_percent = 0;
    double total_percent = 0;
    std::optional<std::chrono::seconds> remaining;
    // In a batch, the map under way (from 1) among so many; the per cent and the time
    // left are then the whole batch's. 0: a conversion alone.
    int map = 0, maps = 0;
};

using ProgressSink = std::function<void(const ProgressReport&)>;

// Each phase's share of a whole conversion's time, from the run's start (the source's
// reading counts with the extraction); they add up to 1.
struct PhaseShares {
    double extraction = 0, base_tiles = 0, overview_tiles = 0, writer = 0;
    double of(ProgressPhase phase) const;
};

// The shares measured on the benchmark map (bench/run.sh prints them again) for the
// page's renderer and the tiling engine.
PhaseShares phase_shares(PageRendering renderer, TilingEngine engine);

// What one conversion will do, as its phases' costs are modelled: the page's pixels
// drawn, the tiles of the deepest levels (cut from the page, each level reading the
// whole page) and of the levels above them (made from the levels below), with so many
// threads.
struct ConversionWork {
    double page_megapixels = 0;
    long long deep_tiles = 0;
    long long upper_tiles = 0;
    // The page's pixels read by the levels cut from it: the page once a level.
    double warped_megapixels = 0;
    int threads = 1;
};

// Each phase's share of this conversion's time, from what each costs on the benchmark
// map (seconds per megapixel drawn, per tile cut, per tile written, as bench/run.sh
// measures them), for the page's renderer and the tiling engine.
PhaseShares phase_shares(PageRendering renderer, TilingEngine engine, const ConversionWork& work);

// The whole conversion's percentage and the time left. Each phase is first weighed by
// its share; once a phase has shown its own pace (a fiftieth of it done), the time it
// and the phases after it still need is taken from that pace, else from the pace of
// the whole run so far. The time left is told only with such evidence; the
// percentage is the work done by the shares: it reaches 100 at the end, never goes back.
class ConversionProgress {
public:
    using Clock = std::chrono::steady_clock;
    explicit ConversionProgress(PhaseShares shares = phase_shares(PageRendering::Mutool, TilingEngine::Gdal),
                                Clock::time_point start = Clock::now())
        : shares_(shares), start_(start) {}
    ProgressReport report(ProgressPhase phase, double phase_percent, Clock::time_point now = Clock::now());
    // The shares once the job knows what it will make; the phases' own paces so far
    // stay.
    void replan(PhaseShares shares) { shares_ = shares; }

private:
    PhaseShares shares_;
    Clock::time_point start_;
    int phase_ = -1; // the phase under way, by its order
    Clock::time_point phase_start_{};
    Clock::time_point last_report_{};
    // When the phase under way had shown a fiftieth of itself, and how far it was.
    std::optional<std::pair<Clock::time_point, double>> mark_;
    double total_ = 0; // never goes back
};

// "≈ 1 min 05 s", "≈ 45 s", "≈ 2 h 05 min".
QString remaining_text(std::chrono::seconds remaining);
// "Tuiles de base · 42 % · reste ≈ 1 min 20 s": the whole conversion's percentage.
QString progress_label(const ProgressReport& report);
// "Tuiles de base : 40 % · total 37 % · reste ≈ 1 min 05 s".
QString progress_line(const ProgressReport& report);

} // namespace morvelan
