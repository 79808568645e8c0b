#include "conversion/tools/gdal_library.h"

#ifdef MORVELAN_GDAL_DELAYLOAD
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <utility>
#include <vector>
#include <cpl_conv.h>
#include <ogr_srs_api.h>
#include <windows.h>
#include <delayimp.h>
#endif

namespace morvelan {

#ifdef MORVELAN_GDAL_DELAYLOAD
namespace {

QStringList missing_functions;
HMODULE gdal_module = nullptr;

INT_PTR WINAPI absent_function() { return 0; }

// Called by the delay-load helper for a function the DLL does not have: noted, and a
// stand-in returned so that the check goes on; the program then refuses to run.
FARPROC WINAPI on_delay_load_failure(unsigned notice, PDelayLoadInfo info) {
    if (notice == dliFailGetProc && info) {
        missing_functions << (info->dlp.fImportByName ? QString::fromLatin1(info->dlp.szProcName)
                                                      : QStringLiteral("#%1").arg(info->dlp.dwOrdinal));
        return absent_function;
    }
    return nullptr;
}

// The program's GDAL imports name one DLL; the tree's may carry another name (each
// OSGeo4W release names it after its version): the one loaded stands for it.
FARPROC WINAPI on_delay_load_notice(unsigned notice, PDelayLoadInfo info) {
    if (notice == dliNotePreLoadLibrary && gdal_module && info && info->szDll &&
        _stricmp(info->szDll, MORVELAN_GDAL_DLL) == 0)
        return reinterpret_cast<FARPROC>(gdal_module);
    return nullptr;
}

// GDAL's DLL in the tree's bin folder: the name the program was built for (the GDAL
// that ships with it), else the newest of OSGeo4W's "gdalNNN.dll".
QString gdal_dll_in(const QString& bin) {
    const QString built_for = QStringLiteral(MORVELAN_GDAL_DLL);
    if (QFileInfo::exists(QDir(bin).filePath(built_for)))
        return built_for;
    QString best;
    int best_version = -1;
    const QStringList names = QDir(bin).entryList({QStringLiteral("gdal*.dll")}, QDir::Files);
    for (const QString& name : names) {
        bool number = false;
        const int version = name.mid(4, name.size() - 8).toInt(&number);
        if (number && version > best_version) {
            best = name;
            best_version = version;
        }
    }
    return best;
}

QString program_folder() {
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return QFileInfo(QString::fromWCharArray(path, static_cast<qsizetype>(length))).absolutePath();
}

// Sets a variable of this process, which the tools it starts inherit, in the C runtime's
// copy (which qEnvironmentVariable reads) and in Windows' own (which QProcess hands on),
// both wide: qputenv read its bytes in the ANSI code page, and these were UTF-8, so a
// program unzipped under "C:\Users\Hélène" could not find its own tools.
void set_environment(const QString& name, const QString& value) {
    const auto* wide_name = reinterpret_cast<const wchar_t*>(name.utf16());
    const auto* wide_value = reinterpret_cast<const wchar_t*>(value.utf16());
    _wputenv_s(wide_name, wide_value);
    SetEnvironmentVariableW(wide_name, wide_value);
}

} // namespace

std::optional<QString> prepare_gdal_library() {
    const QString dll = QStringLiteral(MORVELAN_GDAL_DLL);
    const QString beside = QDir(program_folder()).filePath(QStringLiteral("osgeo4w"));
    QString tree;
    for (const QString& candidate : {beside, QDir::current().absoluteFilePath(QStringLiteral("osgeo4w"))}) {
        if (QFileInfo::exists(QDir(candidate).filePath(QStringLiteral("bin")))) {
            tree = candidate;
            break;
        }
    }
    if (tree.isEmpty())
        return QStringLiteral("Le dossier « osgeo4w » (GDAL) est introuvable à côté du programme (« %1 »). Il est "
                              "livré dans le zip de Morvelan : décompressez le zip en entier et lancez morvelan.exe "
                              "depuis son dossier, sans le déplacer seul.")
            .arg(QDir::toNativeSeparators(beside));
    const QString bin = QDir::toNativeSeparators(QDir(tree).filePath(QStringLiteral("bin")));

    // The tree's tools come first on the search path, with their data, as OSGeo4W's own
    // shell sets them; what the user has set stays.
    set_environment(QStringLiteral("PATH"), bin + u';' + qEnvironmentVariable("PATH"));
    std::vector<std::pair<QByteArray, QString>> settings;
    auto default_to = [&](const char* name, const QString& folder) {
        const QString path = QDir::toNativeSeparators(QDir(tree).filePath(folder));
        if (qEnvironmentVariableIsEmpty(name) && QFileInfo::exists(path)) {
            set_environment(QString::fromLatin1(name), path);
            settings.emplace_back(name, path);
        }
    };
    default_to("GDAL_DATA", QStringLiteral("share/gdal"));
    const bool proj_set = !qEnvironmentVariableIsEmpty("PROJ_DATA") || !qEnvironmentVariableIsEmpty("PROJ_LIB");
    if (!proj_set) {
        default_to("PROJ_DATA", QStringLiteral("share/proj"));
        default_to("PROJ_LIB", QStringLiteral("share/proj"));
    }
    default_to("GDAL_DRIVER_PATH", QStringLiteral("apps/gdal/lib/gdalplugins"));

    SetDllDirectoryW(reinterpret_cast<const wchar_t*>(bin.utf16()));
    const QString found = gdal_dll_in(bin);
    const QString dll_path = QDir::toNativeSeparators(QDir(bin).filePath(found.isEmpty() ? dll : found));
    gdal_module = found.isEmpty() ? nullptr
                                  : LoadLibraryExW(reinterpret_cast<const wchar_t*>(dll_path.utf16()), nullptr,
                                                   LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!gdal_module)
        return QStringLiteral("La bibliothèque de GDAL « %1 » est introuvable ou ne peut pas être chargée dans « %2 » "
                              "(erreur Windows %3). Ce programme attend le GDAL livré avec lui (%1) ou celui "
                              "d'OSGeo4W (gdal312.dll…) : réinstallez le dossier osgeo4w à côté de morvelan.exe.")
            .arg(found.isEmpty() ? dll : found, bin)
            .arg(found.isEmpty() ? ERROR_MOD_NOT_FOUND : GetLastError());
    missing_functions.clear();
    __pfnDliNotifyHook2 = on_delay_load_notice;
    const PfnDliHook earlier = __pfnDliFailureHook2;
    __pfnDliFailureHook2 = on_delay_load_failure;
    __HrLoadAllImportsForDll(dll.toLatin1().constData());
    __pfnDliFailureHook2 = earlier;
    if (!missing_functions.isEmpty())
        return QStringLiteral("La bibliothèque de GDAL « %1 » (dans « %2 ») ne fournit pas %3, dont ce programme a "
                              "besoin : elle est d'une autre version. Replacez le dossier osgeo4w livré avec "
                              "Morvelan, ou installez un GDAL d'OSGeo4W plus récent.")
            .arg(found, bin, missing_functions.join(QStringLiteral(", ")));

    // GDAL's library may keep an environment of its own (another C runtime): told directly.
    for (const auto& [name, path] : settings) {
        if (name == "PROJ_DATA") {
            const QByteArray folder = path.toUtf8();
            const char* const paths[] = {folder.constData(), nullptr};
            OSRSetPROJSearchPaths(paths);
        } else if (name != "PROJ_LIB") {
            CPLSetConfigOption(name.constData(), path.toUtf8().constData());
        }
    }
    return std::nullopt;
}

#else

std::optional<QString> prepare_gdal_library() { return std::nullopt; }

#endif

} // namespace morvelan
