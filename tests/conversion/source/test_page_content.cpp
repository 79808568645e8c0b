// What a page draws, as MuPDF's trace tells it: lines and text, and how fine its
// pictures are on GDAL's grid of the page.
#include "conversion/source/page_content.h"
#include "support/test_support.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace morvelan {
namespace {

TEST(PageContent, LinesTextAndHowFineThePicturesAre) {
    QTemporaryDir dir;
    const QString mutool = QStandardPaths::findExecutable("mutool");
    const QString at_300 = fixtures::make_geopdf_at_dpi(dir.path(), "scan300.pdf", 300);
    struct Case {
        const char* name;
        QString pdf;
        double user_unit;
        bool vectors;
        long long pictures;
        double dpi;
    };
    const Case cases[] = {
        {"a scan at 300 dpi", at_300, 1, false, 1, 300},
        {"a scan at 125 dpi", fixtures::make_geopdf_at_dpi(dir.path(), "scan125.pdf", 125), 1,
         false, 1, 125},
        // GDAL leaves the unit aside: its grid is the page's points, so is the picture's
        // resolution on it.
        {"a scan in units of two points",
         fixtures::edit_first_page(at_300, "unite.pdf", "page.put(\"UserUnit\", 2)"), 2, false, 1,
         300},
        {"a vector sheet", fixtures::make_vector_sheet_geopdf(dir.path(), "vecteurs.pdf"), 1, true,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PageContent> content =
            trace_page_content(mutool, c.pdf, 1, c.user_unit);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->drawn_in_vectors(), c.vectors);
        EXPECT_EQ(content->pictures, c.pictures);
        EXPECT_NEAR(content->finest_picture_dpi, c.dpi, 0.5);
        if (c.vectors) {
            EXPECT_EQ(content->paths, 12) << "the grid's twelve lines";
            EXPECT_EQ(content->texts, 35) << "a label by each crossing";
        }
    }
    EXPECT_FALSE(trace_page_content(mutool, dir.filePath("absente.pdf"), 1, 1));
}

// The trace arrives in pieces cut anywhere; a picture turned on the page is measured
// along its own sides.
TEST(PageContent, TraceReadInPieces) {
    const QString trace =
        "<page number=\"1\" mediabox=\"0 0 400 300\">\n"
        "<fill_image alpha=\"1\" transform=\"0 -144 36 0 10 200\" width=\"600\" height=\"300\"/>\n"
        "<stroke_path linewidth=\"1\">\n<moveto x=\"0\" y=\"0\"/>\n</stroke_path>\n"
        "<fill_image_mask transform=\"36 0 0 36 0 0\" width=\"50\" height=\"50\"/>\n</page>\n";
    for (const int cut : {1, 7, 100}) {
        PageTraceReader reader;
        for (qsizetype at = 0; at < trace.size(); at += cut)
            reader.feed(QStringView(trace).mid(at, cut));
        EXPECT_EQ(reader.content().pictures, 2) << cut;
        EXPECT_EQ(reader.content().paths, 1) << cut;
        // Turned a quarter: 600 pixels over 144 points (300 dpi) one way, 300 over 36 (600
        // dpi) the other; the finer counts. The mask: 100 dpi.
        EXPECT_DOUBLE_EQ(reader.content().finest_picture_dpi, 600) << cut;
    }
}

} // namespace
} // namespace morvelan
