#include "conversion/files/work_folder.h"

#include "conversion/common/failures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

namespace morvelan {
namespace {

const QString PREFIX = QStringLiteral("morvelan_conv_");
const QString LOCK_NAME = QStringLiteral("owner.lock");

// A folder without its lock is either being made or removed right now, or left by a run
// that died between the two steps; only the last kind is old.
constexpr qint64 LOCKLESS_GRACE_SECONDS = 60;

bool owner_is_gone(const QFileInfo& folder) {
    const QString lock_path = QDir(folder.filePath()).filePath(LOCK_NAME);
    if (!QFileInfo::exists(lock_path))
        return folder.lastModified().secsTo(QDateTime::currentDateTime()) > LOCKLESS_GRACE_SECONDS;
    // A live owner holds the lock (and its system lock), so only a dead one's can be taken.
    QLockFile lock(lock_path);
    if (!lock.tryLock(0))
        return false;
    lock.unlock();
    return true;
}

} // namespace

WorkFolder create_work_folder() {
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(PREFIX + QStringLiteral("XXXXXX")));
    if (!dir.isValid())
        throw ConversionError(
            QStringLiteral("Impossible de créer le dossier temporaire : %1").arg(dir.errorString()));
    WorkFolder folder{dir.path(), std::make_unique<QLockFile>(dir.filePath(LOCK_NAME))};
    if (!folder.lock->tryLock(0))
        throw ConversionError(QStringLiteral("Impossible de créer le dossier temporaire : verrou « %1 » impossible "
                                             "à poser")
                                  .arg(QDir::toNativeSeparators(dir.filePath(LOCK_NAME))));
    dir.setAutoRemove(false);
    return folder;
}

bool remove_work_folder(WorkFolder& folder) {
    if (!QFileInfo::exists(folder.path))
        return true;
    const QDir dir(folder.path);
    bool emptied = true;
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.fileName() == LOCK_NAME)
            continue;
        // A link is removed, never followed.
        if (entry.isDir() && !entry.isSymLink())
            emptied = QDir(entry.filePath()).removeRecursively() && emptied;
        else
            emptied = QFile::remove(entry.filePath()) && emptied;
    }
    if (!emptied)
        return false; // the lock stays, so that a later sweep can finish the job
    if (folder.lock)
        folder.lock->unlock(); // removes the lock file; some systems refuse to remove a file held open
    return QDir(folder.path).removeRecursively();
}

int remove_abandoned_work_folders() {
    int removed = 0;
    const QFileInfoList folders = QDir(QDir::tempPath())
                                      .entryInfoList({PREFIX + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        // A link is not ours to follow: its target may be anything.
        if (folder.isSymLink() || !owner_is_gone(folder))
            continue;
        if (QDir(folder.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

} // namespace morvelan
