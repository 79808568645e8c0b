// The comparison of a render with the reference picture of its page.
#include "conversion/render/placement_check.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace morvelan;

namespace {

// A map-like picture: features of many sizes, none repeating, as a sheet's are.
float map_at(double x, double y) {
    return float(120 + 50 * std::sin(x / 9.0 + 2 * std::sin(y / 23.0)) + 40 * std::cos(y / 6.1 + x / 27.0) +
                 30 * std::sin(std::hypot(x - 70, y - 40) / 5.0));
}

// Each pixel the mean of its area, as a renderer's anti-aliasing and the scaling down give.
GreyPicture picture(int width, int height, const std::function<float(double, double)>& at) {
    GreyPicture p{width, height, std::vector<float>(size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < 16; ++s)
                p.pixels[size_t(y) * width + x] += at(x + (s % 4 + 0.5) / 4, y + (s / 4 + 0.5) / 4) / 16;
    return p;
}

} // namespace

TEST(PlacementCheck, RendersThatAreThePageAgreeOthersDoNot) {
    const GreyPicture reference = picture(200, 150, map_at);
    const struct {
        const char* what;
        std::function<float(double, double)> render;
        bool agrees;
        const char* why;
    } cases[] = {
        {"the page", map_at, true, ""},
        {"half a pixel aside", [](double x, double y) { return map_at(x + 0.5, y); }, true, ""},
        {"three pixels aside", [](double x, double y) { return map_at(x - 3, y); }, false, "la page rendue est décalée de 3 × 0"},
        {"far aside", [](double x, double y) { return map_at(x, y + 10); }, false, "la page rendue est décalée de 0 × -10"},
        {"its top-left part stretched", [](double x, double y) { return map_at(x / 2.78, y / 2.78); }, false, ""},
        {"blank", [](double, double) { return 255.f; }, false, "la page rendue est vide"},
    };
    for (const auto& c : cases) {
        const PlacementVerdict verdict = compare_pictures(reference, picture(200, 150, c.render));
        EXPECT_EQ(verdict.agrees, c.agrees) << c.what << ": " << verdict.why.toStdString();
        if (*c.why) {
            EXPECT_TRUE(verdict.why.startsWith(QString::fromUtf8(c.why))) << c.what << ": " << verdict.why.toStdString();
        }
    }
    // A page of one colour is compared by its colour.
    const GreyPicture flat = picture(200, 150, [](double, double) { return 200.f; });
    EXPECT_TRUE(compare_pictures(flat, picture(200, 150, [](double, double) { return 190.f; })).agrees);
    EXPECT_FALSE(compare_pictures(flat, picture(200, 150, [](double, double) { return 120.f; })).agrees);
}
