#pragma once

namespace morvelan {

// The name of an SQLite VFS that wraps the default one and holds back a main database
// file's writes (up to 2 MiB), sending them out sorted by offset with contiguous ones
// joined, so that appending thousands of overflow pages costs a fraction of the system
// calls. Reads, syncs, size queries, truncation, unlocking and closing send out what is
// held first, so SQLite sees exactly the file it wrote; the file format is untouched.
// Registered on first use.
const char* coalescing_vfs_name();

// File-control operation of that VFS (above SQLite's own range): with an int argument of
// 1, syncs of the main database file are skipped until one of 0 is given. Only for a
// file that is discarded whole when anything fails before its final, synced commit.
inline constexpr int COALESCING_DEFER_SYNC = 0x4d4f5201;
// Writes what is gathered and syncs the main database file now (no argument).
inline constexpr int COALESCING_SYNC_NOW = 0x4d4f5202;

} // namespace morvelan
