// Names met in the tile pyramid: level and column folders, row files.
#include "conversion/common/failures.h"
#include "conversion/gdal2tiles/tile_folders.h"

#include <QStringList>
#include <cstdint>
#include <cstdlib>

// One input holds several names, one per line, and an empty input still gives one empty name. A
// ConversionError counts as a refusal, so only a wrong answer or another exception ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& name : text.split(u'\n')) {
        try {
            if (const std::optional<qint64> number = morvelan::digit_name_number(name)) {
                // Only digits, and the number they spell.
                for (QChar c : name)
                    if (c < u'0' || c > u'9')
                        std::abort();
                if (*number < 0 || name.isEmpty())
                    std::abort();
            }
        } catch (const morvelan::ConversionError&) {
        }
        // The row is compared with Qt's own reading of the name without ".png": for "12",
        // tile_row_number gets "12.png" and must return 12.
        try {
            const qint64 row = morvelan::tile_row_number(name + QStringLiteral(".png"));
            bool ok = false;
            const qint64 expected = name.toLongLong(&ok);
            if (!ok || expected != row)
                std::abort();
        } catch (const morvelan::ConversionError&) {
        }
    }
    return 0;
}
