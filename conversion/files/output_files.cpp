/*
 * Guards an output with a lock file beside it, creates the files a run writes to, and clears what
 * a dead run left behind. lock_output hands the lock to its caller, and destroying the object
 * releases it. create_part_file and claim_new_file both go through create_new_file, and
 * part_names_of recognises the names the first one gives, so the two must change together. The
 * sweeps take the output's lock before they delete.
 */
#include "conversion/files/output_files.h"

#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"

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

std::unique_ptr<QLockFile> lock_output(const QString& mbtiles_path) {
    const QFileInfo output(mbtiles_path);
    auto lock = std::make_unique<QLockFile>(mbtiles_path + QStringLiteral(".lock"));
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
        // The lock file goes in the output's folder, so a missing folder shows up here as a failed
        // lock.
        throw ConversionError(QStringLiteral("Impossible d'écrire dans le dossier « %1 » : %2")
                                  .arg(folder_text(output), output.absoluteDir().exists()
                                                                ? QStringLiteral("le verrou n'a pas pu être créé.")
                                                                : QStringLiteral("le dossier n'existe pas.")));
    }
}

namespace {

// Creates a new, empty file in the folder of `near` under the first free name that
// `name_for` gives (attempt 0, 1, ...), with the ordinary permissions (the umask
// applies), which a renamed map keeps. Throws when the folder refuses it.
template <class NameFor> QString create_new_file(const QFileInfo& near, NameFor&& name_for) {
    QString error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QFile file(near.absoluteDir().filePath(name_for(attempt)));
        // NewOnly makes the test and the creation one step: an existing file fails the open rather
        // than being emptied. The new file closes on return and stays, empty, to hold the name.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        error = file.errorString();
        // A name that is taken earns another attempt. exists follows links and says no for a
        // dangling one, hence the separate link test.
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink())
            break; // refused for another reason than the name
    }
    throw ConversionError(QStringLiteral("Impossible d'écrire dans le dossier « %1 » : %2").arg(folder_text(near), error));
}

// A 32-bit number takes at most seven base-36 digits (4294967295 is "1z141z3"), in lower case,
// which the patterns below count on.
QString random_suffix() { return QString::number(QRandomGenerator::global()->generate(), 36); }

} // namespace

QString create_part_file(const QString& mbtiles_path) {
    const QFileInfo output(mbtiles_path);
    return create_new_file(output, [&](int) { return output.fileName() + u'.' + random_suffix() + QStringLiteral(".part"); });
}

// Gives "map.mbtiles" if that name is free, else one such as "map.k3f9.mbtiles", with the
// extension still last. The caller receives an empty file already in place.
QString claim_new_file(const QString& path) {
    const QFileInfo wanted(path);
    return create_new_file(wanted, [&](int attempt) {
        return attempt == 0 ? wanted.fileName()
                            : file_stem(wanted.fileName()) + u'.' + random_suffix() + file_extension(wanted.fileName());
    });
}

namespace {

QRegularExpression part_names_of(const QString& output_name) {
    // Exactly the names create_part_file gives: the output's name, a base-36 number.
    return QRegularExpression(QStringLiteral("^%1\\.[0-9a-z]{1,7}\\.part$").arg(QRegularExpression::escape(output_name)));
}

} // namespace

QStringList sweep_dead_run(const QString& mbtiles_path) {
    const QFileInfo output(mbtiles_path);
    if (output.fileName().isEmpty() || !output.absoluteDir().exists())
        return {};
    const QRegularExpression parts = part_names_of(output.fileName());
    QStringList found;
    for (const QFileInfo& entry : output.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (!entry.isSymLink() && parts.match(entry.fileName()).hasMatch())
            found << entry.fileName();
    // Leaves early so that no lock file is made when there is nothing to sweep. A lock file alone
    // goes on: taking it over and letting go removes it.
    if (found.isEmpty() && !QFileInfo::exists(mbtiles_path + QStringLiteral(".lock")))
        return {};
    std::unique_ptr<QLockFile> lock;
    try {
        lock = lock_output(mbtiles_path); // a dead owner's lock is taken over
    } catch (const ConversionError&) {
        return {}; // a live run's, or a folder that refuses
    }
    // The folder is listed again under the lock; the names found before it serve only for the
    // report.
    remove_leftover_part_files(mbtiles_path);
    QStringList removed;
    for (const QString& name : found)
        if (!QFileInfo::exists(output.absoluteDir().filePath(name)))
            removed << name;
    return removed; // the lock goes with `lock`
}

QStringList sweep_dead_runs_in(const QString& folder) {
    const QDir dir(folder);
    // QDir takes an empty path for the current folder, which would then be swept.
    if (folder.isEmpty() || !dir.exists())
        return {};
    static const QRegularExpression left(QStringLiteral("^(.+\\.mbtiles)(\\.[0-9a-z]{1,7}\\.part|\\.lock)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList outputs;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = left.match(name);
        // "a.mbtiles.x1.part" and "a.mbtiles.lock" both yield "a.mbtiles", which is swept once.
        if (match.hasMatch() && !outputs.contains(match.captured(1)))
            outputs << match.captured(1);
    }
    QStringList removed;
    for (const QString& name : outputs)
        removed << sweep_dead_run(dir.filePath(name));
    return removed;
}

// Takes no lock itself: sweep_dead_run holds the output's when it calls this. Links are passed
// over, and a file that cannot be removed stays without an error, which is why sweep_dead_run
// looks again before it reports a name.
void remove_leftover_part_files(const QString& mbtiles_path) {
    const QFileInfo output(mbtiles_path);
    const QRegularExpression ours = part_names_of(output.fileName());
    const QDir folder = output.absoluteDir();
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.isSymLink() && ours.match(entry.fileName()).hasMatch())
            QFile::remove(entry.filePath());
    }
}

} // namespace morvelan
