#include "conversion/coalescing_vfs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>
#include <mutex>
#include <sqlite3.h>

namespace morvelan {
namespace {

// The unix VFS writes at most 128 KiB - 1 bytes per call; stay below, in whole pages.
constexpr size_t WRITE_BYTES = 31 * 4096;
// Writes held back at most, in bytes, before they go out in file order.
constexpr size_t PENDING_BYTES = 2 * 1024 * 1024;

// Writes held back: SQLite writes an overflow chain's pages slightly out of order
// (the first page after the others), so the writes are kept by offset and sent out
// sorted, contiguous ones joined.
struct PendingWrites {
    struct Extent {
        size_t position; // in `bytes`
        int length;
    };
    std::map<sqlite3_int64, Extent> extents;
    std::vector<char> bytes;
    std::vector<char> staging;

    bool empty() const { return extents.empty(); }

    // Whether [offset, offset + length) overlaps a held write other than one of exactly
    // the same place and size.
    const Extent* same_place(sqlite3_int64 offset, int length, bool& overlaps) const {
        overlaps = false;
        auto after = extents.lower_bound(offset);
        if (after != extents.end() && after->first == offset) {
            if (after->second.length == length)
                return &after->second;
            overlaps = true;
            return nullptr;
        }
        if (after != extents.end() && after->first < offset + length)
            overlaps = true;
        if (after != extents.begin()) {
            auto before = std::prev(after);
            if (before->first + before->second.length > offset)
                overlaps = true;
        }
        return nullptr;
    }
};

struct CoalescingFile {
    sqlite3_file base; // must come first: SQLite sees this struct as a sqlite3_file
    sqlite3_file* real;
    PendingWrites* pending; // null: writes pass straight through
    bool defer_sync;
};

sqlite3_vfs* default_vfs = nullptr;
sqlite3_vfs coalescing_vfs;

CoalescingFile* as_file(sqlite3_file* file) { return reinterpret_cast<CoalescingFile*>(file); }

int write_out(CoalescingFile* f, const char* data, size_t length, sqlite3_int64 offset) {
    while (length > 0) {
        const int piece = static_cast<int>(std::min(length, WRITE_BYTES));
        if (const int rc = f->real->pMethods->xWrite(f->real, data, piece, offset); rc != SQLITE_OK)
            return rc;
        data += piece;
        length -= static_cast<size_t>(piece);
        offset += piece;
    }
    return SQLITE_OK;
}

// Writes one run of file-contiguous held writes. They usually arrived in file order and
// sit side by side in `bytes` too, and then go out without another copy.
int write_run(CoalescingFile* f, std::map<sqlite3_int64, PendingWrites::Extent>::const_iterator first,
              std::map<sqlite3_int64, PendingWrites::Extent>::const_iterator last) {
    PendingWrites* p = f->pending;
    size_t length = 0;
    bool in_place = true;
    for (auto it = first; it != last; ++it) {
        in_place = in_place && it->second.position == first->second.position + length;
        length += static_cast<size_t>(it->second.length);
    }
    if (in_place)
        return write_out(f, p->bytes.data() + first->second.position, length, first->first);
    p->staging.clear();
    for (auto it = first; it != last; ++it) {
        const auto from = p->bytes.begin() + static_cast<std::ptrdiff_t>(it->second.position);
        p->staging.insert(p->staging.end(), from, from + it->second.length);
    }
    return write_out(f, p->staging.data(), p->staging.size(), first->first);
}

int flush(CoalescingFile* f) {
    PendingWrites* p = f->pending;
    if (!p || p->empty())
        return SQLITE_OK;
    int rc = SQLITE_OK;
    auto run = p->extents.cbegin();
    sqlite3_int64 run_end = run->first;
    for (auto it = p->extents.cbegin(); it != p->extents.cend() && rc == SQLITE_OK; ++it) {
        if (it->first != run_end) {
            rc = write_run(f, run, it);
            run = it;
        }
        run_end = it->first + it->second.length;
    }
    if (rc == SQLITE_OK)
        rc = write_run(f, run, p->extents.cend());
    p->extents.clear();
    p->bytes.clear();
    p->staging.clear();
    return rc;
}

int x_close(sqlite3_file* file) {
    CoalescingFile* f = as_file(file);
    const int flushed = flush(f);
    const int closed = f->real->pMethods->xClose(f->real);
    delete f->pending;
    f->pending = nullptr;
    return flushed != SQLITE_OK ? flushed : closed;
}

int x_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    CoalescingFile* f = as_file(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xRead(f->real, buffer, amount, offset);
}

int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    CoalescingFile* f = as_file(file);
    PendingWrites* p = f->pending;
    if (!p)
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    bool overlaps = false;
    if (const PendingWrites::Extent* same = p->same_place(offset, amount, overlaps)) {
        std::memcpy(p->bytes.data() + same->position, data, static_cast<size_t>(amount));
        return SQLITE_OK;
    }
    // An overlap or a full buffer sends out what is held first, so the file sees every
    // write in its order.
    if (overlaps || p->bytes.size() + static_cast<size_t>(amount) > PENDING_BYTES) {
        if (const int rc = flush(f); rc != SQLITE_OK)
            return rc;
    }
    if (static_cast<size_t>(amount) >= PENDING_BYTES)
        return write_out(f, static_cast<const char*>(data), static_cast<size_t>(amount), offset);
    p->extents[offset] = {p->bytes.size(), amount};
    p->bytes.insert(p->bytes.end(), static_cast<const char*>(data), static_cast<const char*>(data) + amount);
    return SQLITE_OK;
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
    CoalescingFile* f = as_file(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xTruncate(f->real, size);
}

int x_sync(sqlite3_file* file, int flags) {
    CoalescingFile* f = as_file(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    if (f->defer_sync)
        return SQLITE_OK;
    return f->real->pMethods->xSync(f->real, flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
    CoalescingFile* f = as_file(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xFileSize(f->real, size);
}

int x_lock(sqlite3_file* file, int level) {
    return as_file(file)->real->pMethods->xLock(as_file(file)->real, level);
}

int x_unlock(sqlite3_file* file, int level) {
    CoalescingFile* f = as_file(file);
    if (const int rc = flush(f); rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xUnlock(f->real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* result) {
    return as_file(file)->real->pMethods->xCheckReservedLock(as_file(file)->real, result);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
    CoalescingFile* f = as_file(file);
    if (op == COALESCING_DEFER_SYNC) {
        f->defer_sync = *static_cast<int*>(arg) != 0;
        return SQLITE_OK;
    }
    if (op == COALESCING_SYNC_NOW) {
        if (const int rc = flush(f); rc != SQLITE_OK)
            return rc;
        return f->real->pMethods->xSync(f->real, SQLITE_SYNC_FULL);
    }
    flush(f);
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
    return as_file(file)->real->pMethods->xSectorSize(as_file(file)->real);
}

int x_device_characteristics(sqlite3_file* file) {
    return as_file(file)->real->pMethods->xDeviceCharacteristics(as_file(file)->real);
}

// Version 1: no shared memory (the database keeps its rollback journal) and no memory
// mapping, which could otherwise read past what is gathered.
const sqlite3_io_methods io_methods = {
    1,       x_close,     x_read,         x_write,       x_truncate,
    x_sync,  x_file_size, x_lock,         x_unlock,      x_check_reserved_lock,
    x_file_control, x_sector_size, x_device_characteristics,
    nullptr, nullptr,     nullptr,        nullptr,       nullptr, nullptr,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    CoalescingFile* f = as_file(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->pending = nullptr;
    f->defer_sync = false;
    const int rc = default_vfs->xOpen(default_vfs, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        file->pMethods = nullptr;
        return rc;
    }
    if (flags & SQLITE_OPEN_MAIN_DB) {
        f->pending = new PendingWrites;
        f->pending->bytes.reserve(PENDING_BYTES);
        f->pending->staging.reserve(PENDING_BYTES);
    }
    file->pMethods = &io_methods;
    return SQLITE_OK;
}

} // namespace

const char* coalescing_vfs_name() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        default_vfs = sqlite3_vfs_find(nullptr);
        coalescing_vfs = *default_vfs;
        coalescing_vfs.szOsFile = static_cast<int>(sizeof(CoalescingFile)) + default_vfs->szOsFile;
        coalescing_vfs.zName = "morvelan-coalescing";
        coalescing_vfs.xOpen = x_open;
        sqlite3_vfs_register(&coalescing_vfs, 0);
    });
    return coalescing_vfs.zName;
}

} // namespace morvelan
