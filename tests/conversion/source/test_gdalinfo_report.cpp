/*
 * Checks how a gdalinfo JSON report becomes corner texts, numeric bounds, a size, and answers
 * about rotation and coordinate system. Literal JSON goes through the reader and the resulting
 * fields are compared directly, with no external tool run. The number formatter is tested by
 * itself first, since the corner fields hold texts of that form. Missing sections must fall back
 * to zeros or empty optionals, while malformed corners must throw. The tests share no state and
 * can run in any order.
 */
#include "conversion/source/corner_text.h"
#include "conversion/source/gdalinfo_report.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace morvelan;

// A floating number is written in fixed notation from 0.0001 up to just below 1e16, and with an
// exponent of at least two digits outside that range. Integers keep every digit and gain no
// decimal point.
TEST(CornerText, NumbersAsTheReportWritesThem) {
    const std::pair<const char*, const char*> table[] = {
        {"45.0", "45.0"},   {"-1.5553437", "-1.5553437"}, {"2.3500000", "2.35"},
        {"45", "45"},       {"-0", "0"},                  {"-0.0", "-0.0"},
        {"0.0001", "0.0001"}, {"0.00005", "5e-05"},       {"0.000012", "1.2e-05"},
        {"1.5e2", "150.0"}, {"1.5e16", "1.5e+16"},        {"448000.0", "448000.0"},
        {"1e15", "1000000000000000.0"}, {"1e16", "1e+16"}, {"123456789012345678", "123456789012345678"},
        {"-2.5e-7", "-2.5e-07"}, {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"0.1", "0.1"},     {"100", "100"},               {"5411000.5", "5411000.5"},
    };
    for (const auto& [number, text] : table)
        EXPECT_EQ(corner_text(nlohmann::json::parse(number)), QString::fromUtf8(text)) << number;
    EXPECT_THROW(corner_text(nlohmann::json("12")), std::invalid_argument);
    EXPECT_THROW(corner_text(nlohmann::json()), std::invalid_argument);
}

TEST(GdalinfoReport, CornersBoundsAndSystem) {
    const GdalinfoReport full = read_gdalinfo_report(R"({
        "coordinateSystem": {"wkt": "PROJCRS[\"WGS 84 / UTM zone 31N\"]"},
        "cornerCoordinates": {"upperLeft": [448000.0, 5411000.0], "lowerLeft": [448000.0, 5408900.0],
                              "lowerRight": [450800.0, 5408900.0], "upperRight": [450800.0, 5411000.0]},
        "wgs84Extent": {"type": "Polygon", "coordinates": [[[2.29, 48.85], [2.29, 48.83],
                        [2.33, 48.83], [2.33, 48.85], [2.29, 48.85]]]},
        "size": [1323, 992], "geoTransform": [448000.0, 2.1, 0.0, 5411000.0, 0.0, -2.1]})");
    EXPECT_EQ(QStringList({full.ulx, full.uly, full.lrx, full.lry}),
              QStringList({"448000.0", "5411000.0", "450800.0", "5408900.0"}));
    EXPECT_TRUE(full.has_own_srs());
    ASSERT_TRUE(full.wgs84);
    EXPECT_DOUBLE_EQ(full.wgs84->west, 2.29);
    EXPECT_DOUBLE_EQ(full.wgs84->south, 48.83);
    EXPECT_DOUBLE_EQ(full.wgs84->east, 2.33);
    EXPECT_DOUBLE_EQ(full.wgs84->north, 48.85);
    EXPECT_DOUBLE_EQ(full.corners.north, 5411000.0);
    EXPECT_EQ(full.size, QSize(1323, 992));
    EXPECT_FALSE(full.rotated());
    // The third and fifth geotransform terms turn the grid: 0.4 here, 0.0 in the full report
    // above.
    EXPECT_TRUE(read_gdalinfo_report(R"({"geoTransform": [0, 2.0, 0.4, 0, 0.4, -2.0]})").rotated());
    // An unusable size counts as absent and does not throw.
    for (const char* size : {R"({"size": [0, 10]})", R"({"size": [10.5, 10]})", R"({"size": "10"})"})
        EXPECT_FALSE(read_gdalinfo_report(size).size) << size;

    const GdalinfoReport bare = read_gdalinfo_report(R"({"size": [10, 10]})");
    EXPECT_EQ(QStringList({bare.ulx, bare.uly, bare.lrx, bare.lry}), QStringList({"0", "0", "0", "0"}));
    EXPECT_FALSE(bare.has_own_srs());
    EXPECT_FALSE(bare.wgs84);
    EXPECT_EQ(bare.corners.west, 0.0);
    EXPECT_EQ(bare.size, QSize(10, 10));

    // Each edge is read from one corner: ulx from upperLeft, uly from upperRight, lrx from
    // lowerRight, lry from lowerLeft. Without upperRight the north is therefore 0, although
    // upperLeft holds 45.5.
    const GdalinfoReport no_upper_right = read_gdalinfo_report(R"({"coordinateSystem": {"wkt": ""},
        "cornerCoordinates": {"upperLeft": [-1.5, 45.5], "lowerLeft": [-1.5, 43.25], "lowerRight": [2.75, 43.25]}})");
    EXPECT_EQ(no_upper_right.uly, "0");
    EXPECT_EQ(no_upper_right.corners.north, 0.0);
    EXPECT_EQ(no_upper_right.ulx, "-1.5");
    EXPECT_FALSE(no_upper_right.has_own_srs());
}

TEST(GdalinfoReport, RefusesWhatItCannotRead) {
    // The first two and the NaN entry fail as JSON. The others parse, then are refused for a wrong
    // type or a missing coordinate.
    const char* unreadable[] = {
        "", "pas du json", "[1, 2]", R"({"cornerCoordinates": [1]})",
        R"({"cornerCoordinates": {"upperLeft": null}})",
        R"({"cornerCoordinates": {"upperLeft": 5}})",
        R"({"cornerCoordinates": {"upperLeft": {"x": 1}}})",
        R"({"cornerCoordinates": {"upperLeft": []}})",
        R"({"cornerCoordinates": {"upperRight": [1]}})",
        R"({"cornerCoordinates": {"lowerLeft": [1]}})",
        R"({"cornerCoordinates": {"upperLeft": ["1", 2]}})",
        R"({"cornerCoordinates": {"upperLeft": [NaN, 2]}})",
    };
    for (const char* text : unreadable)
        EXPECT_ANY_THROW(read_gdalinfo_report(QString::fromUtf8(text))) << text;
    // Only the elements it needs: a one-element upperLeft is enough.
    EXPECT_NO_THROW(read_gdalinfo_report(R"({"cornerCoordinates": {"upperLeft": [1], "lowerRight": [2]}})"));
}

TEST(GdalinfoReport, WhichCornersCanBeDegrees) {
    // The values go west, south, east, north. The limits themselves pass, and so does a box of no
    // area.
    EXPECT_TRUE(corners_are_degrees({2.30, 48.84, 2.34, 48.87}));
    EXPECT_TRUE(corners_are_degrees({-180, -90, 180, 90}));
    EXPECT_TRUE(corners_are_degrees({0, 0, 0, 0}));
    EXPECT_FALSE(corners_are_degrees({0, 1000, 1500, 0}));          // a pixel grid
    EXPECT_FALSE(corners_are_degrees({0, 80, 100, 0}));             // a small one, upside down
    EXPECT_FALSE(corners_are_degrees({448000, 5408900, 450800, 5411000}));
    EXPECT_FALSE(corners_are_degrees({-181, 0, 0, 1}));
}
