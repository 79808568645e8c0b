#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace morvelan {

// The text of a corner number from gdalinfo's JSON report. A number written as an
// integer keeps its digits (-0 gives 0); any other number is written in its shortest
// round-trip form: fixed notation with at least one decimal when its decimal exponent
// lies in -4..15, scientific otherwise (45.0, 2.35, 5e-05, 1.5e+16, -0.0).
// Throws std::invalid_argument for anything that is not a number.
QString corner_text(const nlohmann::json& number);

// The shortest round-trip text of a double by the rule above.
QString shortest_double_text(double value);

} // namespace morvelan
