#pragma once

#include <QString>
#include <optional>

namespace morvelan {

// Makes GDAL's library ready before its first call. On Windows the program's GDAL is the
// OSGeo4W tree's DLL, loaded when first used from the tree's "bin" folder (beside the
// program, else in the working folder), with the tree's GDAL and PROJ data; the DLL and
// every function the program uses are looked for now, so that a missing or older
// library is told in French instead of ending the program at its first call. Elsewhere
// the library is linked as usual and nothing is to be done.
// Returns what is wrong, in French, or none.
std::optional<QString> prepare_gdal_library();

} // namespace morvelan
