#pragma once

#include <QString>

namespace morvelan {

// MuPDF's mutool: beside the program on Windows, else on the search path; empty when
// there is none.
QString mutool_program(const QString& program_path);

// The start of a `mutool run` script that opens a page as the job shows it. Its
// arguments: the PDF, the page's number (from 1). Its first two lines of input: the
// password, then "-" or the places of the layers hidden among the document's, set in its
// default view before the page is read (MuPDF reads that view when it first draws).
// Leaves `doc` and `page`; a password refused throws.
extern const char MUTOOL_OPEN_PAGE_SCRIPT[];

} // namespace morvelan
