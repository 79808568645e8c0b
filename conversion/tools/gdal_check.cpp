/*
 * Tells whether gdal_translate can be found, without running it: the exit status of a windowless
 * `where` answers on Windows, Qt's path lookup elsewhere.
 */
#include "conversion/tools/gdal_check.h"

#include <QProcess>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvelan {

bool gdal_translate_reachable() {
#ifdef _WIN32
    QProcess where;
    where.setProgram(QStringLiteral("cmd.exe"));
    where.setNativeArguments(QStringLiteral("/c where gdal_translate"));
    where.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        // wShowWindow is ignored unless this flag is set.
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
    where.setStandardOutputFile(QProcess::nullDevice());
    where.setStandardErrorFile(QProcess::nullDevice());
    where.start();
    if (!where.waitForStarted(-1) || !where.waitForFinished(-1))
        return false;
    // `where` exits with 0 when it finds a match; after a crash the exit code means nothing.
    return where.exitStatus() == QProcess::NormalExit && where.exitCode() == 0;
#else
    // There is no `where` here: look the tool up on the search path instead.
    return !QStandardPaths::findExecutable(QStringLiteral("gdal_translate")).isEmpty();
#endif
}

} // namespace morvelan
