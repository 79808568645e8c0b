#pragma once

#include <QString>
#include <optional>

namespace morvelan {

// Who cuts the tiles: our engine on GDAL's library, straight into the database (the
// default), or GDAL's gdal2tiles through a folder of PNG files.
enum class TilingEngine { Gdal, Gdal2tiles };

// "gdal" or "gdal2tiles", as the command line and the settings write them.
inline QString tiling_engine_name(TilingEngine engine) {
    return engine == TilingEngine::Gdal ? QStringLiteral("gdal") : QStringLiteral("gdal2tiles");
}

inline std::optional<TilingEngine> tiling_engine_named(const QString& name) {
    if (name == QLatin1String("gdal"))
        return TilingEngine::Gdal;
    if (name == QLatin1String("gdal2tiles"))
        return TilingEngine::Gdal2tiles;
    return std::nullopt;
}

} // namespace morvelan
