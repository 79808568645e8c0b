#pragma once

#include <QString>

namespace morvelan {

// Makes a finished file's bytes durable on its disk. Throws ConversionError.
void sync_file(const QString& path);

// Puts `from` in the place of `to` in one step (an earlier `to` stays whole until then),
// then makes the change of name durable. Both must be in the same folder. Throws
// ConversionError: when the rename fails, `from` is still where it was; when only the
// folder's sync fails, the rename has been made but may not survive a power cut.
void replace_file(const QString& from, const QString& to);

} // namespace morvelan
