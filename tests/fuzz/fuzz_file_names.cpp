// The file-name rules on arbitrary names and paths.
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString name = morvelan::file_name_of(path);
    // No separator of this platform in a name (a backslash is one only on Windows).
    if (name.contains(u'/'))
        std::abort();
#ifdef _WIN32
    if (name.contains(u'\\'))
        std::abort();
#endif
    const QString extension = morvelan::file_extension(name);
    const QString stem = morvelan::file_stem(name);
    if (stem + extension != name)
        std::abort();
    if (!extension.isEmpty() && (!extension.startsWith(u'.') || extension == name || extension.size() < 2))
        std::abort();
    try {
        const QString output = morvelan::default_output_path(path);
        if (!output.endsWith(QStringLiteral(".mbtiles")))
            std::abort();
        const QString out_name = morvelan::file_name_of(output);
        if (morvelan::file_stem(out_name) != stem && morvelan::file_stem(out_name) != name)
            std::abort();
    } catch (const morvelan::ConversionError&) {
        // A path with no file name ("", "/", ".") has no default output.
        if (!name.isEmpty() && name != QStringLiteral("."))
            std::abort();
    }
    return 0;
}
