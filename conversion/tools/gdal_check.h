#pragma once

namespace morvelan {

// Whether GDAL's gdal_translate can be run: on Windows, the `where` command through the
// command shell finds it; elsewhere, it lies on the search path.
bool gdal_translate_reachable();

} // namespace morvelan
