#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace morvelan {

// The folders of an OSGeo4W tree, derived from the tree folder.
struct TreeFolders {
    QString osgeo_base;
    QString python_home;
    QString site_packages;
    QString scripts_dir;
    QString gdal_data;
    QString proj_lib;
    QString osgeo_bin;
    QString python_dlls;
};

// Appends the components with `separator`; a relative tree gives relative folders.
TreeFolders tree_folders(const QString& osgeo_base, QChar separator);

// The tiler's environment: PYTHONHOME, PYTHONPATH, GDAL_DATA and PROJ_LIB replaced, the
// tree's five folders put in front of PATH with `list_separator`.
QProcessEnvironment tiler_environment(const TreeFolders& folders,
                                      const QProcessEnvironment& inherited, QChar list_separator);

// A Python string literal whose value is exactly `text`. It holds only printable ASCII
// other than quotes and backslashes: everything else is written as an escape.
QString python_string_literal(const QString& text);

// The one-line Python program that sets sys.argv to `tiler_args`, then imports main from
// osgeo_utils.gdal2tiles and calls it.
QString tiler_python_program(const QStringList& tiler_args);

// The Windows batch file that runs the tiler: eight lines ending CR LF, UTF-8 without a
// byte-order mark, percent signs of line 8 doubled for the command shell.
QByteArray tiler_batch_text(const TreeFolders& folders, const QString& python_exe,
                            const QStringList& tiler_args);

} // namespace morvelan
