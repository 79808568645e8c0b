/*
 * Handles the files that stand beside an output: its lock, its part file, and new files that must
 * not overwrite another. Names are taken by creating the file with NewOnly, so checking and
 * claiming are one step. remove_leftover_part_files goes by name and cannot tell a part file in
 * use from an abandoned one, so it belongs under the lock and before create_part_file.
 */
#include "conversion/output_files.h"

#include "conversion/failures.h"
#include "conversion/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace morvelan {
namespace {

QString folder_text(const QFileInfo& output) { return QDir::toNativeSeparators(output.absolutePath()); }

} // namespace

// The lock lasts as long as the returned object, whose destructor releases it; the caller must
// keep it for the whole conversion.
std::unique_ptr<QLockFile> lock_output(const QString& mbtiles_path) {
    const QFileInfo output(mbtiles_path);
    auto lock = std::make_unique<QLockFile>(mbtiles_path + QStringLiteral(".lock"));
    // A timeout of 0 means no waiting: a lock held elsewhere is reported at once.
    if (lock->tryLock(0))
        return lock;
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        throw ConversionError(QStringLiteral("Une autre conversion écrit déjà ce fichier : « %1 ».")
                                  .arg(QDir::toNativeSeparators(mbtiles_path)));
    case QLockFile::PermissionError:
        throw ConversionError(QStringLiteral("Impossible d'écrire dans le dossier « %1 » : permission refusée.")
                                  .arg(folder_text(output)));
    default:
        throw ConversionError(QStringLiteral("Impossible d'écrire dans le dossier « %1 » : %2")
                                  .arg(folder_text(output), output.absoluteDir().exists()
                                                                ? QStringLiteral("le verrou n'a pas pu être créé.")
                                                                : QStringLiteral("le dossier n'existe pas.")));
    }
}

QString create_part_file(const QString& mbtiles_path) {
    const QFileInfo output(mbtiles_path);
    QString error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A 32-bit number takes at most seven digits in base 36, 4294967295 being "1z141z3";
        // remove_leftover_part_files relies on that length.
        const QString suffix = QString::number(QRandomGenerator::global()->generate(), 36);
        // Created with the ordinary permissions (the umask applies), which the map keeps.
        QFile part(output.absoluteDir().filePath(output.fileName() + u'.' + suffix + QStringLiteral(".part")));
        // The file closes on return but stays on disk, empty, which reserves the name; SQLite
        // treats an empty file as a new database.
        if (part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return part.fileName();
        error = part.errorString();
        // A name already taken shows as an OpenError in an existing folder and is worth another
        // draw; otherwise the loop ends with the error.
        if (part.error() != QFileDevice::OpenError || !output.absoluteDir().exists())
            break;
    }
    throw ConversionError(QStringLiteral("Impossible d'écrire dans le dossier « %1 » : %2").arg(folder_text(output), error));
}

// Tries the wanted name first, then names with a random part between stem and extension. The empty
// file it leaves holds the name for the caller.
QString claim_new_file(const QString& path) {
    const QFileInfo wanted(path);
    const QString extension = file_extension(wanted.fileName());
    const QString stem = file_stem(wanted.fileName());
    QString error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = wanted.fileName();
        if (attempt > 0) {
            name = stem + u'.' + QString::number(QRandomGenerator::global()->generate(), 36) + extension;
        }
        QFile file(wanted.absoluteDir().filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        error = file.errorString();
        // exists() follows links, so a link to nothing counts as absent though it occupies the
        // name; isSymLink() covers that case.
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink())
            break; // refused for another reason than the name
    }
    throw ConversionError(QStringLiteral("Impossible d'écrire dans le dossier « %1 » : %2").arg(folder_text(wanted), error));
}

void remove_leftover_part_files(const QString& mbtiles_path) {
    const QFileInfo output(mbtiles_path);
    // Exactly the names create_part_file gives: the output's name, a base-36 number.
    const QRegularExpression ours(QStringLiteral("^%1\\.[0-9a-z]{1,7}\\.part$")
                                      .arg(QRegularExpression::escape(output.fileName())));
    const QDir folder = output.absoluteDir();
    // Hidden files are listed because an output whose name starts with a point has hidden part
    // files.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        // For "carte.mbtiles", "carte.mbtiles.1z141z3.part" is removed and "carte.mbtiles.part" is
        // kept. A file that cannot be removed stays, without an error.
        if (!entry.isSymLink() && ours.match(entry.fileName()).hasMatch())
            QFile::remove(entry.filePath());
    }
}

} // namespace morvelan
