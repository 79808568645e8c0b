#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace morvelan {

// Decodes an image file and resizes it to exactly `width` × `height` with the Lanczos
// filter (the aspect ratio is not kept), as 8-bit RGBA. None when the file cannot be
// read as an image.
std::optional<QImage> lanczos_resized(const QString& path, int width, int height);

} // namespace morvelan
