#pragma once

#include "conversion/render/fine_drawing.h"

#include <QString>
#include <optional>
#include <vector>

namespace morvelan {

class MbtilesSink;
struct SourcePage;

// One page of the map and the raster drawn of it.
struct TiledSheet {
    const SourcePage* page = nullptr;
    QString raster;
    // Its deepest levels drawn from the page itself, finer than the raster; none: cut from
    // the raster.
    std::optional<FineDrawing> drawing = std::nullopt;
};

// Cuts the rendered pages into one pyramid of PNG tiles, each page cut to its own
// neatline when it has one, and puts them into the sink, which it opens and closes: the
// conversion's tiling and writing stages. Where pages overlap, the later one is drawn
// over. Throws ConversionError in French when it cannot, StopError once the job is
// stopped.
class Tiler {
public:
    virtual ~Tiler() = default;
    virtual void tile(const std::vector<TiledSheet>& sheets, MbtilesSink& sink) = 0;
};

} // namespace morvelan
