// The tiler's batch file for arbitrary folders and arguments: eight CR LF lines whose
// environment lines stay one quoted value each, and whose line 8 program, run by a real
// Python, hands the tiler exactly its arguments.
#include "conversion/gdal2tiles/batch_file.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir* site = nullptr;

QStringList argv_seen_by_tiler(const QString& program) {
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"), site->path());
    python.setProcessEnvironment(env);
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-B"), QStringLiteral("-c"), program});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        std::abort();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).toVariant().toStringList();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    site = new QTemporaryDir;
    QDir().mkpath(site->filePath(QStringLiteral("osgeo_utils")));
    QFile init(site->filePath(QStringLiteral("osgeo_utils/__init__.py")));
    init.open(QIODevice::WriteOnly);
    QFile tiler(site->filePath(QStringLiteral("osgeo_utils/gdal2tiles.py")));
    tiler.open(QIODevice::WriteOnly);
    tiler.write("import sys, json\ndef main():\n    print(json.dumps(sys.argv))\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first part is the tree folder, the rest the arguments, split at NUL bytes
    // (which no Windows path or argument holds).
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList parts = text.split(QChar(u'\0'));
    const QString base = parts.takeFirst();
    if (base.contains(u'"') || base.contains(u'\n') || base.contains(u'\r'))
        return 0; // not a Windows folder name
    const QStringList args = parts;
    const morvelan::TreeFolders tree = morvelan::tree_folders(base, u'\\');
    const QString batch = QString::fromUtf8(morvelan::tiler_batch_text(tree, QStringLiteral("python.exe"), args));
    QStringList lines = batch.split(QStringLiteral("\r\n"));
    if (lines.size() != 9 || !lines.last().isEmpty())
        std::abort();
    for (int i = 2; i <= 6; ++i) {
        const QString& line = lines[i];
        const qsizetype open = line.indexOf(u'"');
        if (!line.startsWith(QStringLiteral("set \"")) || !line.endsWith(u'"') || line.indexOf(u'"', open + 1) != line.size() - 1)
            std::abort();
    }
    const QString head = QStringLiteral("\"python.exe\" -B -c \"");
    if (!lines[7].startsWith(head) || !lines[7].endsWith(u'"'))
        std::abort();
    QString program = lines[7].mid(head.size(), lines[7].size() - head.size() - 1);
    if (program.contains(u'"'))
        std::abort();
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (argv_seen_by_tiler(program) != args)
        std::abort();
    return 0;
}
