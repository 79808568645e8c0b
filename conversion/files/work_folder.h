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

// Removes the folder: its contents first, while its lock still tells other runs that
// its owner is alive, then the lock, then the folder. A run killed on the way leaves a
// folder with a dead owner's lock, which the next run's sweep removes. Returns whether
// the folder is gone.
bool remove_work_folder(WorkFolder& folder);

// Removes the work folders in the system's temporary folder whose owner is gone (a
// window closed during a conversion, a second Ctrl+C, a crash, a power cut): they may
// hold gigabytes. Folders of a live run stay. Returns how many were removed.
int remove_abandoned_work_folders();

} // namespace morvelan
