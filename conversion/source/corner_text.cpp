/*
 * Writes a JSON corner number as text that reads back to the same value. corner_text handles
 * integers directly and passes floating-point values to shortest_double_text, which takes the
 * shortest digits from std::to_chars and lays them out in its own notation.
 */
#include "conversion/source/corner_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace morvelan {

// Digits and exponent are separated first, then recombined, so the choice of notation does not
// depend on std::to_chars.
QString shortest_double_text(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("nan")
                                 : (value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf"));
    // Shortest digits that read back to the same double, as "d.ddde±XX".
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc())
        throw std::invalid_argument("nombre illisible");
    const std::string scientific(buffer, end);
    const size_t e = scientific.find('e');
    const bool negative = scientific[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    // stoi accepts the sign and leading zero: "+01" gives 1.
    const int exponent = std::stoi(scientific.substr(e + 1));

    std::string text;
    if (negative)
        text.push_back('-');
    if (exponent >= -4 && exponent <= 15) {
        if (exponent < 0) {
            // 0.00123 has digits 123 and exponent -3, hence two zeros after the point.
            text.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
        } else {
            // Digits before the point: 45 fills both places and gets ".0", while 2.35 splits after
            // one.
            const size_t whole = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                text.append(digits).append(whole - digits.size(), '0').append(".0");
            } else {
                text.append(digits, 0, whole).append(".").append(digits, whole);
            }
        }
    } else {
        text.append(digits, 0, 1);
        if (digits.size() > 1)
            text.append(".").append(digits, 1);
        const int magnitude = std::abs(exponent);
        text.append(exponent < 0 ? "e-" : "e+");
        // Pads the exponent to two digits, as in 5e-05.
        if (magnitude < 10)
            text.push_back('0');
        text.append(std::to_string(magnitude));
    }
    return QString::fromStdString(text);
}

QString corner_text(const nlohmann::json& number) {
    // Unsigned and signed are read apart, so values above the signed 64-bit range keep their
    // digits.
    if (number.is_number_integer()) {
        // nlohmann keeps integer tokens as integers; "-0" is read as 0.
        return number.is_number_unsigned()
                   ? QString::number(number.get<std::uint64_t>())
                   : QString::number(number.get<std::int64_t>());
    }
    if (number.is_number_float())
        return shortest_double_text(number.get<double>());
    throw std::invalid_argument("nombre attendu, trouvé " + std::string(number.type_name()));
}

} // namespace morvelan
