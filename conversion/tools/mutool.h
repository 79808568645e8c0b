#pragma once

#include <QString>

namespace morvelan {

// MuPDF's mutool: beside the program on Windows, else on the search path; empty when
// there is none.
QString mutool_program(const QString& program_path);

} // namespace morvelan
