#pragma once

#include <QString>

namespace morvelan {

// GDAL's side file "{dataset}.aux.xml", which a tool may leave beside a dataset it reads.
// One that is there before our run is the user's (georeferencing fixes, statistics,
// metadata that GDAL keeps there for read-only formats such as PDF) and must stay; one
// that appears during our run is GDAL's leftover and goes.
class SideFileWatch {
public:
    // Notes whether the side file is there now: make it before the tool runs.
    explicit SideFileWatch(const QString& dataset);
    // Removes the side file when it was not there before; true when one was removed.
    bool remove_leftover() const;
    const QString& path() const { return path_; }

private:
    QString path_;
    bool existed_before_;
};

} // namespace morvelan
