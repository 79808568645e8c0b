/*
 * Notes at construction whether the side file exists, even as a dangling link, so that
 * remove_leftover spares one already there.
 */
#include "conversion/files/side_file.h"

#include <QFile>
#include <QFileInfo>

namespace morvelan {

SideFileWatch::SideFileWatch(const QString& dataset)
    : path_(dataset + QStringLiteral(".aux.xml")), existed_before_(QFileInfo::exists(path_) || QFileInfo(path_).isSymLink()) {}

bool SideFileWatch::remove_leftover() const {
    return !existed_before_ && QFileInfo::exists(path_) && QFile::remove(path_);
}

} // namespace morvelan
