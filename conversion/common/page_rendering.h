#pragma once

#include <QString>
#include <optional>

namespace morvelan {

// Who draws the page: MuPDF's mutool (the default, GDAL's route when it cannot), or
// GDAL's PDF driver alone.
enum class PageRendering { Mutool, Gdal };

// "mutool" or "gdal", as the command line and the settings write them.
inline QString page_rendering_name(PageRendering rendering) {
    return rendering == PageRendering::Mutool ? QStringLiteral("mutool") : QStringLiteral("gdal");
}

inline std::optional<PageRendering> page_rendering_named(const QString& name) {
    if (name == QLatin1String("mutool"))
        return PageRendering::Mutool;
    if (name == QLatin1String("gdal"))
        return PageRendering::Gdal;
    return std::nullopt;
}

} // namespace morvelan
