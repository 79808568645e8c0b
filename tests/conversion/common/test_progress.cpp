#include "conversion/common/progress.h"

#include <QStringList>
#include <cmath>
#include <map>
#include <gtest/gtest.h>

using namespace morvelan;
using namespace std::chrono_literals;

namespace {

const QString BAR = QStringLiteral("0...10...20...30...40...50...60...70...80...90...100 - done.\n");

// Feeds one bar piece by piece, so state carried between pieces is part of what is tested.
double bar_after(const QStringList& pieces) {
    GdalProgressBar bar;
    for (const QString& piece : pieces)
        bar.feed(piece);
    return bar.percent();
}

} // namespace

TEST(Progress, GdalBarHoweverItArrives) {
    EXPECT_EQ(bar_after({BAR}), 100);
    QStringList characters;
    for (const QChar c : BAR)
        characters << QString(c);
    EXPECT_EQ(bar_after(characters), 100);
    // Marks are 10 apart with three dots between them, so a dot is worth 2.5: "0...10...2" reads
    // 10 + 3 × 2.5 = 17.5, the lone 2 being an unfinished mark. Split as "0...1" and "0...20.",
    // the 10 is joined again and the result is 20 + 2.5.
    const std::pair<QStringList, double> cases[] = {
        {{"0...10...2"}, 17.5},
        {{"0...10...20"}, 20},         // a mark at the end of a piece counts at once
        {{"0...1", "0...20."}, 22.5},
        {{"Input file size is 12000, 8400\n0...10"}, 10},
        {{"0...10Warning 6: 90 ignored\n", "..20"}, 20}, // a warning's numbers are not the bar's
        {{"0...10Warning 6: 90 ignored"}, 10},
        {{""}, 0},
    };
    for (const auto& [pieces, percent] : cases)
        EXPECT_EQ(bar_after(pieces), percent) << pieces.join('|').toStdString();
}

TEST(Progress, TilerOutputInPhases) {
    const QString output = "Generating Base Tiles:\n" + BAR.left(BAR.indexOf(" - done")) + "\nGenerating Overview Tiles:\n" +
                           BAR.left(BAR.indexOf(" - done")) + "\n";
    // Cut in two at every place, the reader ends in the overview phase at 100 %.
    for (qsizetype cut = 0; cut <= output.size(); ++cut) {
        // A fresh reader for each cut, since the phase and percentage carry over between feeds.
        TilerProgressReader reader;
        reader.feed(output.left(cut));
        reader.feed(output.mid(cut));
        EXPECT_TRUE(reader.in_overview()) << cut;
        EXPECT_EQ(reader.percent(), 100) << cut;
    }
    TilerProgressReader reader;
    reader.feed(QStringLiteral("Generating Base Tiles:\n0...10...20...30...40...50"));
    EXPECT_FALSE(reader.in_overview());
    EXPECT_EQ(reader.percent(), 50) << "the base bar is read as it comes, not held back";
    // The heading is cut in the middle of a word: the phase must not change until the rest arrives
    // in the next feed.
    reader.feed(QStringLiteral("...60...70...80...90...100\nGenerating Over"));
    EXPECT_FALSE(reader.in_overview());
    reader.feed(QStringLiteral("view Tiles:\n0..."));
    EXPECT_TRUE(reader.in_overview());
    // The overview bar starts from zero again: three dots at 2.5 each.
    EXPECT_EQ(reader.percent(), 7.5);
}

TEST(Progress, WholeConversionAndTimeLeft) {
    const auto start = ConversionProgress::Clock::now();
    // Shares as the benchmark of gdal2tiles with GDAL's page might give them.
    ConversionProgress progress(PhaseShares{0.10, 0.72, 0.16, 0.02}, start);
    const ProgressReport early = progress.report(ProgressPhase::Extraction, 50, start + 1s);
    EXPECT_DOUBLE_EQ(early.total_percent, 5);
    EXPECT_FALSE(early.remaining) << "too soon to tell";
    // The base tiles' phase took from the page's last word (1 s) to half its share at
    // 46 s: the same again for it, and the rest at its pace.
    const ProgressReport base = progress.report(ProgressPhase::BaseTiles, 50, start + 46s);
    EXPECT_DOUBLE_EQ(base.total_percent, 46);
    ASSERT_TRUE(base.remaining);
    EXPECT_EQ(*base.remaining, 68s);
    // A retried tiler starts its bar again: the whole never goes back.
    EXPECT_GE(progress.report(ProgressPhase::BaseTiles, 10, start + 50s).total_percent, 46);
    const ProgressReport done = progress.report(ProgressPhase::Writer, 100, start + 100s);
    EXPECT_DOUBLE_EQ(done.total_percent, 100);
    EXPECT_EQ(done.remaining, 0s);

    EXPECT_EQ(progress_label(base), "Tuiles de base · 46 % · reste ≈ 1 min 08 s");
    EXPECT_EQ(progress_line(base), "Tuiles de base : 50 % · total 46 % · reste ≈ 1 min 08 s");
    EXPECT_EQ(progress_line(early), "Extraction du raster : 50 % · total 5 %");
    const std::pair<std::chrono::seconds, const char*> times[] = {
        {0s, "≈ 0 s"}, {59s, "≈ 59 s"}, {65s, "≈ 1 min 05 s"}, {3599s, "≈ 59 min 59 s"}, {7500s, "≈ 2 h 05 min"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(remaining_text(seconds), QString::fromUtf8(text));

    // Every route's shares make a whole, and our engine has no overview phase of its own.
    for (const PageRendering renderer : {PageRendering::Mutool, PageRendering::Gdal}) {
        for (const TilingEngine engine : {TilingEngine::Gdal, TilingEngine::Gdal2tiles}) {
            const PhaseShares shares = phase_shares(renderer, engine);
            EXPECT_NEAR(shares.extraction + shares.base_tiles + shares.overview_tiles + shares.writer, 1.0, 1e-9);
            if (engine == TilingEngine::Gdal) {
                EXPECT_EQ(shares.overview_tiles, 0);
            }
        }
    }
}

// A long run (a sheet at zoom 12 to 18) whose phases do not keep to the model: a page
// drawn three times slower than the benchmark's, a tiler twice as slow and a writer
// half as long again. From a tenth of the run on, the time left
// said is within a factor of 1.5 of the time really left, and the percentage reaches
// 100 at the end only.
TEST(Progress, TimeLeftHoldsOnALongRun) {
    ConversionWork work;
    work.page_megapixels = 100.8;
    work.deep_tiles = 41700 + 10400 + 2600;
    work.upper_tiles = 1000;
    work.warped_megapixels = 3 * 100.8;
    work.threads = 15;
    const PhaseShares shares = phase_shares(PageRendering::Mutool, TilingEngine::Gdal, work);
    EXPECT_LT(shares.extraction, 0.05) << "the page's drawing is a small part of such a run";
    const auto start = ConversionProgress::Clock::now();
    ConversionProgress progress(phase_shares(PageRendering::Mutool, TilingEngine::Gdal), start);
    progress.replan(shares);
    const double drawing = 4.5, tiling = 95, writing = 14, whole = drawing + tiling + writing;
    double last_percent = 0;
    std::map<int, double> said_at; // per cent of the run → time left said over time left
    for (double t = 0.25; t < whole; t += 0.25) {
        ProgressReport report;
        if (t < drawing) {
            report = progress.report(ProgressPhase::Extraction, 100 * t / drawing, start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(t)));
        } else if (t < drawing + tiling) {
            const double f = (t - drawing) / tiling;
            report = progress.report(ProgressPhase::BaseTiles, std::min(99.0, 100 * f), start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(t)));
        } else {
            report = progress.report(ProgressPhase::Writer, 100 * (t - drawing - tiling) / writing, start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(t)));
        }
        EXPECT_GE(report.total_percent, last_percent) << t;
        EXPECT_LT(report.total_percent, 100) << t;
        last_percent = report.total_percent;
        for (const int at : {10, 25, 50, 75}) {
            if (!said_at.count(at) && t >= whole * at / 100) {
                ASSERT_TRUE(report.remaining) << at << " %";
                said_at[at] = report.remaining->count() / (whole - t);
            }
        }
    }
    for (const auto& [at, ratio] : said_at) {
        EXPECT_GE(ratio, 0.67) << at << " % of the run";
        EXPECT_LE(ratio, 1.5) << at << " % of the run";
    }
    EXPECT_EQ(progress.report(ProgressPhase::Writer, 100, start + std::chrono::seconds(114)).total_percent, 100);
}
