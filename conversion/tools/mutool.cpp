#include "conversion/tools/mutool.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace morvelan {

QString mutool_program(const QString& program_path) {
#ifdef _WIN32
    // The bundle carries mutool.exe in a folder of its own beside the program.
    const QString folder = QFileInfo(program_path).absolutePath();
    for (const QString& candidate : {QDir(folder).filePath(QStringLiteral("mupdf/mutool.exe")),
                                     QDir(folder).filePath(QStringLiteral("mutool.exe"))}) {
        if (QFileInfo::exists(candidate))
            return QDir::toNativeSeparators(candidate);
    }
#else
    (void)program_path;
#endif
    return QStandardPaths::findExecutable(QStringLiteral("mutool"));
}

} // namespace morvelan
