#pragma once

#include <QString>

// File-name rules shared by the job, the window and the converter.
// A name's extension is its part from the last full stop, provided that this full
// stop is neither the first nor the last character of the name.
namespace morvelan {

// The last component of a path (either separator); trailing separators are ignored.
QString file_name_of(const QString& path);

QString file_extension(const QString& name);

// The name without its extension.
QString file_stem(const QString& name);

// The path with the extension of its file name replaced by `extension`
// (appended when the name has none). Throws ConversionError when the path
// has no file name (a root such as "/" or "C:\").
QString replace_extension(const QString& path, const QString& extension);

// The suggested output for a source: its path in native separators with ".mbtiles".
QString default_output_path(const QString& source_path);

// Whether a path text names something that exists, file or folder. An empty text names
// the current working folder; a text that is not a valid name names nothing.
bool path_exists(const QString& path);

// A path as it was pasted or typed, made a path: the blanks around it and one pair of
// surrounding quotes go (Windows Explorer's "Copier en tant que chemin d'accès" adds
// them), a file:// address becomes its local path, percent-decoded, and on Windows
// the separators are Windows'. A text that names an existing file as it stands is kept.
QString cleaned_path(const QString& typed);

// The sources a field holds: one path, or several, each in double quotes side by side
// (as Windows' file dialog shows a choice of several) or one a line; each cleaned as
// above, the blank ones left out.
QStringList source_list(const QString& text);
// Several paths as such a field shows them: "…/A.pdf" "…/B.pdf"; one path as it is.
QString source_list_text(const QStringList& paths);

} // namespace morvelan
