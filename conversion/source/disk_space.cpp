/*
 * Checks, before a conversion writes anything, that the disks can take the finished map and its
 * scratch files. Each path is traced up to a folder that exists, the needs that fall on one disk
 * are added together, and each sum is then held against that disk's free bytes. The first disk
 * that falls short gives the French message.
 */
#include "conversion/source/disk_space.h"

#include "conversion/source/map_estimate.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <vector>

namespace morvelan {
namespace {

// The folder a path is or will be in, as far up as exists: a disk is known by it.
QString existing_folder(const QString& path, bool is_folder) {
    QFileInfo info(path);
    QString folder = is_folder ? info.absoluteFilePath() : info.absolutePath();
    // Climbs one parent at a time and stops at the root, which is its own parent: with only /data
    // present, /data/new/out.mbtiles gives /data.
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

struct Need {
    QString folder;
    QStorageInfo disk;
    long long bytes = 0;
    QString what;
};

} // namespace

// An estimate of 100 MB becomes 100 + 25 + 16 = 141 MB. Zero stays zero, so that a need of nothing
// is skipped below.
long long with_space_margin(long long bytes) {
    // A quarter more, and room for the database's own pages and journal.
    return bytes <= 0 ? 0 : bytes + bytes / 4 + 16LL * 1000 * 1000;
}

std::optional<QString> disk_space_shortfall(const QString& mbtiles_path, const QString& work_folder,
                                            const MapEstimate& estimate) {
    std::vector<Need> needs;
    auto add = [&needs](const QString& folder, long long bytes, const QString& what) {
        if (bytes <= 0)
            return;
        const QStorageInfo disk(folder);
        for (Need& need : needs) {
            // Two disks that are both invalid are not taken for the same one; their needs stay
            // apart.
            if (need.disk.isValid() && disk.isValid() && need.disk.rootPath() == disk.rootPath() &&
                need.disk.device() == disk.device()) {
                need.bytes += bytes;
                need.what += QStringLiteral(" et ") + what;
                return;
            }
        }
        needs.push_back({folder, disk, bytes, what});
    };
    // The map goes first, so a merged need names the map's folder in the message. Margins are
    // added before merging, so one disk holding both keeps the fixed part twice.
    add(existing_folder(mbtiles_path, false), with_space_margin(estimate.bytes), QStringLiteral("le MBTiles"));
    add(existing_folder(work_folder, true), with_space_margin(estimate.scratch_bytes),
        QStringLiteral("les fichiers temporaires"));
    for (Need& need : needs) {
        need.disk.refresh();
        if (!need.disk.isValid() || !need.disk.isReady())
            continue;
        const qint64 available = need.disk.bytesAvailable();
        // A negative figure means the free space is unknown and gives no verdict. One arg call
        // fills all four markers, so a folder name containing %4 is left as it is.
        if (available >= 0 && available < need.bytes)
            return QStringLiteral("Espace disque insuffisant : il faut ≈ %2 pour %1 (marge comprise) sur le disque "
                                  "de « %3 », qui n'a plus que %4 de libre")
                .arg(need.what, french_size(need.bytes), QDir::toNativeSeparators(need.folder),
                     french_size(available));
    }
    return std::nullopt;
}

} // namespace morvelan
