// The page drawn a window at a time: each window is GDAL's grid of the page at the scale
// asked, whatever the page's turn, crop or unit; a stop ends MuPDF at once.
#include "conversion/common/failures.h"
#include "conversion/render/page_window_drawer.h"
#include "conversion/source/pdf_survey.h"
#include "support/job_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace morvelan {
namespace {

using fixtures::Georef;

PageWindowDrawer::Page page_of(const QString& pdf, double scale, const QString& work) {
    PageWindowDrawer::Page page;
    page.mutool = QStandardPaths::findExecutable("mutool");
    page.pdf = pdf;
    page.scale = scale;
    page.media_left = 0;
    page.media_top = 300; // the synthetic map's page: 400 x 300 points
    page.work_folder = work;
    page.stop = std::make_shared<std::atomic<bool>>(false);
    return page;
}

// Why the drawer cannot open the page; empty when it opens it.
QString refusal(const PageWindowDrawer::Page& page) {
    try {
        PageWindowDrawer opened(page);
        return {};
    } catch (const ConversionError& e) {
        return e.message();
    }
}

TEST(PageWindows, EachWindowIsTheGridOfThePageAtItsScale) {
    QTemporaryDir dir;
    // The synthetic map, 400 x 300 pixels on a page of as many points, drawn at twice
    // that: each window shows the map's known colours where GDAL's grid puts them,
    // however the page is turned, cropped or scaled by its unit.
    const QString pdf = fixtures::make_geopdf(dir.path(), "carte.pdf", Georef::Projected);
    constexpr double SCALE = 2;
    struct Case {
        const char* name;
        const char* edit;
        QRect kept; // the pixels of the page a reader shows (its CropBox); white paper elsewhere
    };
    const Case cases[] = {
        {"as written", nullptr, QRect(0, 0, 800, 600)},
        {"turned a quarter", "page.put(\"Rotate\", 90)", QRect(0, 0, 800, 600)},
        {"in units of two points", "page.put(\"UserUnit\", 2)", QRect(0, 0, 800, 600)},
        // [50 40 300 250] in points from the lower left: pixels 100..599 by 100..519.
        {"cropped", "page.put(\"CropBox\", [50, 40, 300, 250])", QRect(100, 100, 500, 420)},
    };
    const PageWindow windows[] = {
        {0, 0, 64, 48}, {173, 91, 301, 157}, {700, 500, 100, 100}, {790, 590, 30, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source =
            c.edit ? fixtures::edit_first_page(pdf, QString("%1.pdf").arg(c.name), c.edit) : pdf;
        PageWindowDrawer drawer(page_of(source, SCALE, dir.path()));
        for (const PageWindow& window : windows) {
            const DrawnWindow drawn = drawer.draw(window);
            ASSERT_EQ(drawn.width, window.width);
            ASSERT_EQ(drawn.height, window.height);
            int checked = 0, wrong = 0;
            for (int y = 0; y < window.height; ++y) {
                for (int x = 0; x < window.width; ++x) {
                    const long long gx = window.x + x, gy = window.y + y;
                    const uint8_t* got = &drawn.rgb[(size_t(y) * window.width + x) * 3];
                    // Where the map's pixel is, and how far from the edge of its blue
                    // squares and of the page: a picture enlarged is blended there.
                    const double mx = (gx + 0.5) / SCALE, my = (gy + 0.5) / SCALE;
                    const auto from_edge = [](double v) {
                        return std::abs(v - 40 * std::round(v / 40));
                    };
                    const bool on_page = mx < 400 && my < 300;
                    const bool kept = on_page && c.kept.contains(int(gx), int(gy));
                    if (!kept && (gx < c.kept.left() - 1 || gx > c.kept.right() + 1 ||
                                  gy < c.kept.top() - 1 || gy > c.kept.bottom() + 1 || !on_page)) {
                        ++checked;
                        wrong += got[0] != 255 || got[1] != 255 || got[2] != 255;
                        continue;
                    }
                    if (!kept || from_edge(mx) < 0.6 || from_edge(my) < 0.6 ||
                        gx < c.kept.left() + 1 || gy < c.kept.top() + 1 ||
                        gx > c.kept.right() - 1 || gy > c.kept.bottom() - 1)
                        continue;
                    const fixtures::Rgb want = fixtures::fixture_colour(int(mx), int(my), 400, 300);
                    ++checked;
                    wrong += std::abs(got[0] - want.r) > 3 || std::abs(got[1] - want.g) > 3 ||
                             std::abs(got[2] - want.b) > 2;
                }
            }
            EXPECT_GT(checked, window.width * window.height / 2) << window.x << "," << window.y;
            EXPECT_EQ(wrong, 0) << window.x << "," << window.y;
        }
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({"fenetres_*"}, QDir::Files).isEmpty())
        << "nothing left behind";
}

TEST(PageWindows, LockedPagesAndLayers) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_geopdf(dir.path(), "carte.pdf", Georef::Projected);
    const QString locked = dir.filePath("protegee.pdf");
    fixtures::run_program("mutool",
                          {"clean", "-E", "aes-256", "-U", "secret", "-O", "proprio", pdf, locked});
    PageWindowDrawer::Page page = page_of(locked, 1, dir.path());
    page.password = "secret";
    const DrawnWindow drawn = PageWindowDrawer(page).draw({10, 10, 20, 20});
    EXPECT_NE(drawn.rgb, std::vector<uint8_t>(drawn.rgb.size(), 255)) << "the map, not white paper";

    page.password = "faux";
    const QString refused = refusal(page);
    EXPECT_TRUE(refused.startsWith("MuPDF ne peut pas ouvrir la page 1 : "))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains("mot de passe refusé")) << refused.toStdString();

    // The atlas's first page: its map, and over it a black layer that the document's
    // default view hides; as the document shows them, with every layer shown, and with
    // both hidden (white paper).
    const QString atlas = fixtures::make_atlas_geopdf(dir.path(), "atlas.pdf");
    const std::optional<PdfSurvey> survey = survey_document(page.mutool, atlas, {});
    ASSERT_TRUE(survey);
    const auto centre_with = [&](const QStringList& hidden) {
        PageWindowDrawer::Page sheet = page_of(atlas, 1, dir.path());
        sheet.hidden_layers = layer_places(hidden, *survey);
        const DrawnWindow drawn = PageWindowDrawer(sheet).draw({200, 150, 1, 1});
        return std::vector<int>(drawn.rgb.begin(), drawn.rgb.end());
    };
    const fixtures::Rgb map = fixtures::fixture_colour(200, 150, 400, 300);
    EXPECT_EQ(centre_with(layers_hidden(std::nullopt, *survey)),
              std::vector<int>({map.r, map.g, map.b}));
    EXPECT_EQ(centre_with({}), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(centre_with({"Carte", "Grille de l'été"}), std::vector<int>({255, 255, 255}));
}

// MuPDF that hangs or dies: the stop ends it at once, and its own words reach the failure.
TEST(PageWindows, StopEndsMupdfAndAFailureSaysWhy) {
    QTemporaryDir dir;
    fixtures::FakeTools tools;
    const QString hanging =
        tools.add("mutool-lent", QString("echo $$ > '%1'; exec sleep 60").arg(dir.filePath("pid")));
    PageWindowDrawer::Page page = page_of(dir.filePath("carte.pdf"), 1, dir.path());
    page.mutool = hanging;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    page.stop = stop;
    std::thread stopper([&] {
        for (int i = 0; i < 600 && !QFile::exists(dir.filePath("pid")); ++i)
            QThread::msleep(20);
        stop->store(true);
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(PageWindowDrawer{page}, StopError);
    stopper.join();
    EXPECT_LT(clock.elapsed(), 30000) << "ended, not waited for";
    const QString pid = QString(fixtures::read_file(dir.filePath("pid"))).trimmed();
    EXPECT_FALSE(QFile::exists("/proc/" + pid + "/cmdline") &&
                 !fixtures::read_file("/proc/" + pid + "/stat").contains(") Z "))
        << "MuPDF still runs";

    page.mutool = tools.add("mutool-casse", "echo 'error: cannot open document' >&2; exit 1");
    page.stop = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(refusal(page).contains("error: cannot open document"))
        << refusal(page).toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList({"fenetres_*"}, QDir::Files).isEmpty())
        << "nothing left behind";
}

} // namespace
} // namespace morvelan
