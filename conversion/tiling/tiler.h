#pragma once

#include <QString>

namespace morvelan {

class MbtilesSink;

// Cuts the rendered page into the pyramid of PNG tiles and puts them into the sink,
// which it opens and closes: the conversion's tiling and writing stages. Throws
// ConversionError in French when it cannot, StopError once the job is stopped.
class Tiler {
public:
    virtual ~Tiler() = default;
    virtual void tile(const QString& raster, MbtilesSink& sink) = 0;
};

} // namespace morvelan
