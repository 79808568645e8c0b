#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace morvelan {

// A job's temporary folder, "morvelan_conv_" and a unique suffix in the system's
// temporary folder, holding a lock that tells other runs its owner is alive.
struct WorkFolder {
    QString path;
    std::unique_ptr<QLockFile> lock;
};

// Throws ConversionError when the folder or its lock cannot be made.
WorkFolder create_work_folder();

// Removes the work folders in the system's temporary folder whose owner is gone (a
// window closed during a conversion, a second Ctrl+C, a crash, a power cut): they may
// hold gigabytes. Folders of a live run stay. Returns how many were removed.
int remove_abandoned_work_folders();

} // namespace morvelan
