// The neatline that GDAL reports for a sheet, taken or refused before any cut.
#include "conversion/source/collar_crop.h"

#include <gtest/gtest.h>

using namespace morvelan;

namespace {

// The projected fixture's raster: 400 × 300 pixels of 7 m in UTM 31N.
RasterGeometry utm_raster() {
    RasterGeometry raster;
    raster.width = 400;
    raster.height = 300;
    // GDAL's order: left edge, pixel width, skew, top edge, skew, row height, negative because
    // rows run south. The raster thus spans 448000 to 450800 east and 5408900 to 5411000 north;
    // every expected fraction below is derived from these edges.
    raster.geotransform = {448000, 7, 0, 5411000, 0, -7};
    raster.srs = QStringLiteral("EPSG:32631");
    return raster;
}

} // namespace

TEST(CollarCrop, NeatlineTakenWhereItIsAnAreaOnTheRaster) {
    struct Case {
        const char* what;
        QString wkt;
        bool taken;
        // Its first corner on the page, in fractions of the raster, when taken.
        double page_x, page_y;
    };
    // A page fraction is the distance from the top-left corner over the raster's size: 448700,
    // 5410300 lies 700 m in and 700 m down, hence 700/2800 = 0.25 and 700/2100 = 1/3. A page_x of
    // -1 means the ring is taken but no corner is looked for. Refused rings are those with no area
    // or none on the raster.
    const Case cases[] = {
        {"an inner rectangle", "POLYGON ((448700 5410300,450100 5410300,450100 5409600,448700 5409600,448700 5410300))",
         true, 0.25, 1.0 / 3},
        {"a skewed quadrilateral", "POLYGON ((448300 5410700,450500 5410800,450400 5409200,448400 5409150,448300 5410700))",
         true, 300.0 / 2800, 300.0 / 2100},
        {"a multipolygon", "MULTIPOLYGON (((448700 5410300,449000 5410300,449000 5410000,448700 5410300)),"
                           "((450000 5409500,450100 5409500,450100 5409400,450000 5409500)))",
         true, 0.25, 1.0 / 3},
        {"larger than the raster: clipped to it", "POLYGON ((447000 5412000,452000 5412000,452000 5408000,447000 5412000))",
         true, -1, -1},
        {"none", "", false, 0, 0},
        {"not a geometry", "cadre", false, 0, 0},
        {"a line", "LINESTRING (448700 5410300,450100 5409600)", false, 0, 0},
        {"wholly off the raster", "POLYGON ((460000 5420000,461000 5420000,461000 5419000,460000 5420000))", false, 0, 0},
        {"a frame's four corners listed crosswise, as layout exporters do",
         "POLYGON ((448700 5410300,450100 5410300,448700 5409600,450100 5409600,448700 5410300))", true, 0.25, 1.0 / 3},
        {"a six-point ring that crosses itself: repaired",
         "POLYGON ((448700 5410300,449400 5410300,450100 5409600,450100 5410300,449400 5409600,448700 5409600,"
         "448700 5410300))",
         true, 0.25, 1.0 / 3},
        {"a flat ring", "POLYGON ((448700 5410300,449000 5410300,449300 5410300,448700 5410300))", false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<Neatline> neatline = neatline_on_raster(c.wkt, utm_raster());
        // An assertion that ends the test, since the lines after it dereference the result.
        ASSERT_EQ(neatline.has_value(), c.taken) << c.what;
        if (!neatline)
            continue;
        ASSERT_FALSE(neatline->page_rings.empty()) << c.what;
        // Fractions stay within 0 and 1 only if the ring was clipped: the corner at 447000 would
        // otherwise lie at -1000/2800, about -0.36. The 1e-9 allows for rounding.
        for (const auto& ring : neatline->page_rings)
            for (const QPointF& point : ring) {
                EXPECT_GE(point.x(), -1e-9) << c.what;
                EXPECT_LE(point.x(), 1 + 1e-9) << c.what;
                EXPECT_GE(point.y(), -1e-9) << c.what;
                EXPECT_LE(point.y(), 1 + 1e-9) << c.what;
            }
        if (c.page_x >= 0) {
            // Each ring keeps its corners; the first one GDAL writes may be any of them.
            bool found = false;
            for (const auto& ring : neatline->page_rings)
                for (const QPointF& point : ring)
                    found |= std::abs(point.x() - c.page_x) < 1e-9 && std::abs(point.y() - c.page_y) < 1e-9;
            EXPECT_TRUE(found) << c.what;
        }
        // Paris lies near 2.3° E, 48.85° N: the extent is in degrees, west before east.
        EXPECT_GT(neatline->wgs84.west, 2.2) << c.what;
        // With latitude and longitude swapped, east would be near 48.8 and fail here.
        EXPECT_LT(neatline->wgs84.east, 2.4) << c.what;
        EXPECT_LT(neatline->wgs84.west, neatline->wgs84.east) << c.what;
        EXPECT_GT(neatline->wgs84.south, 48.8) << c.what;
        EXPECT_LT(neatline->wgs84.south, neatline->wgs84.north) << c.what;
    }

    // Clipped to the raster, a larger neatline has the raster's extent.
    const std::optional<Neatline> whole = neatline_on_raster(
        "POLYGON ((447000 5412000,452000 5412000,452000 5408000,447000 5408000,447000 5412000))", utm_raster());
    ASSERT_TRUE(whole);
    // This ring follows the raster's own edges, so clipping leaves it whole and its extent serves
    // as the expected value.
    const std::optional<Neatline> raster = neatline_on_raster(
        "POLYGON ((448000 5411000,450800 5411000,450800 5408900,448000 5408900,448000 5411000))", utm_raster());
    ASSERT_TRUE(raster);
    EXPECT_DOUBLE_EQ(whole->wgs84.west, raster->wgs84.west);
    EXPECT_DOUBLE_EQ(whole->wgs84.north, raster->wgs84.north);

    // The cut map's tiles come from the neatline's extent only.
    const std::optional<MercatorExtent> all = mercator_extent(utm_raster());
    // Dereferenced unchecked: the loop above has already asserted that the first case gives a
    // neatline.
    const std::optional<MercatorExtent> cut = cut_mercator_extent(
        utm_raster(), *neatline_on_raster(cases[0].wkt, utm_raster()));
    ASSERT_TRUE(all && cut);
    // The rectangle lies 700 m inside both the west and east edges. Mercator stretches lengths
    // about 1.5 times at this latitude, giving some 1060, so 500 leaves room while still failing
    // if the whole raster's extent came back.
    EXPECT_GT(cut->west, all->west + 500);
    EXPECT_LT(cut->east, all->east - 500);
    EXPECT_GE(cut->footprint.size(), 4u);
}

TEST(CollarCrop, NeatlineReadFromTheReport) {
    // The j delimiter is needed because the WKT's closing parenthesis is followed by a quote,
    // which would end a plain raw string early.
    EXPECT_EQ(report_neatline_wkt(R"j({"metadata": {"": {"NEATLINE": "POLYGON ((0 0,1 0,1 1,0 0))"}}})j"),
              "POLYGON ((0 0,1 0,1 1,0 0))");
    // In turn: no such key, the key under another metadata domain, a value that is not a string,
    // an empty object, an array, and text that does not parse. Each must give an empty string, not
    // an exception; neatline_on_raster refuses an empty string, as its "none" case shows.
    for (const char* report : {R"({"metadata": {"": {"AUTHOR": "IGN"}}})", R"({"metadata": {"IMAGERY": {"NEATLINE": "x"}}})",
                               R"({"metadata": {"": {"NEATLINE": 3}}})", "{}", "[1]", "pas du JSON"})
        EXPECT_TRUE(report_neatline_wkt(report).isEmpty()) << report;
}
