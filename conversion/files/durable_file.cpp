/*
 * Makes a file's bytes, and then its new name, survive a power cut, through Win32 calls on Windows
 * and fsync elsewhere. For a safe replacement, sync_file comes first and replace_file second, so
 * that the final name never stands for bytes still in the cache. Both turn a system error code
 * into a ConversionError.
 */
#include "conversion/files/durable_file.h"

#include "conversion/common/failures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvelan {
namespace {

#ifdef _WIN32
QString system_message(DWORD code) { return qt_error_string(static_cast<int>(code)); }
#else
QString system_message(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// fsync of a file or folder opened read-only; EINTR retried.
int fsync_path(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    // The errno value is the return value here, so that callers need not read errno after other
    // calls have changed it.
    if (fd < 0)
        return errno;
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    // Saved before close, which may set errno itself.
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}
#endif

} // namespace

void sync_file(const QString& path) {
#ifdef _WIN32
    // FlushFileBuffers needs a handle with write access, although nothing is written.
    // OPEN_EXISTING makes a missing file an error instead of creating an empty one.
    const HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (file != INVALID_HANDLE_VALUE) {
        // The error is read before CloseHandle can replace it.
        if (!FlushFileBuffers(file))
            error = GetLastError();
        CloseHandle(file);
    }
#else
    // No extra flag for a plain file; replace_file passes O_DIRECTORY to sync the folder.
    const int error = fsync_path(path, 0);
#endif
    if (error)
        throw ConversionError(QStringLiteral("Écriture du MBTiles impossible : le disque n'a pas confirmé l'écriture "
                                             "de « %1 » (%2)")
                                  .arg(QDir::toNativeSeparators(path), system_message(error)));
}

void replace_file(const QString& from, const QString& to) {
#ifdef _WIN32
    // Write-through: the call returns once the new name is on the disk.
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                     reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ConversionError(QStringLiteral("Impossible de remplacer « %1 » : %2")
                                  .arg(QDir::toNativeSeparators(to), system_message(GetLastError())));
#else
    // On one file system rename swaps the name in a single step, hence the rule that both paths
    // share a folder.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw ConversionError(QStringLiteral("Impossible de remplacer « %1 » : %2").arg(to, system_message(errno)));
    // The new name reaches the disk with the folder's own entry list.
    if (const int error = fsync_path(QFileInfo(to).absolutePath(), O_DIRECTORY))
        throw ConversionError(QStringLiteral("Écriture du MBTiles impossible : le disque n'a pas confirmé le "
                                             "nouveau nom de « %1 » (%2)")
                                  .arg(to, system_message(error)));
#endif
}

} // namespace morvelan
