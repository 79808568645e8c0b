#include "ui/window_settings.h"

#include <QFileInfo>
#include <QSettings>

namespace morvelan::window_settings {

std::unique_ptr<QSettings> open() {
    // One format on every system, which a user can read and a test can point elsewhere.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Morvelan"),
                                       QStringLiteral("GeoPDF-MBTiles"));
}

int whole_number(const QSettings& settings, const char* key, int low, int high, int fallback) {
    bool ok = false;
    const int value = settings.value(QLatin1String(key)).toString().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

QString existing_folder(const QSettings& settings, const char* key) {
    const QString folder = settings.value(QLatin1String(key)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace morvelan::window_settings
