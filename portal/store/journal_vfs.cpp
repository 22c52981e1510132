// SQLite saves each page to the rollback journal before changing it, in three
// writes (page number, page, checksum), so a transaction that changes tens of
// thousands of pages (a bulk pass over stored texts) makes three system calls per
// page before its commit even begins. This layer over the system's default file
// layer keeps the bytes appended to a rollback journal in a buffer and writes them
// in one call whenever SQLite does anything else with that journal (read, size,
// sync, truncate, lock, close) and before any write to the database file itself.
// So no database page reaches the file before the journal bytes written ahead of
// it, and every sync covers what was written before it, exactly as without the
// buffer. All other files, and everything else, pass straight through.
#include "portal/store/journal_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quorvia::portal {
namespace {

constexpr const char* VFS_NAME = "quorvia-journal-buffer";
// Sixteen journaled pages per call; the base layer writes at most 128 KiB in one call.
constexpr sqlite3_int64 BUFFER_BYTES = 64 * 1024;

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs buffering_vfs{};
sqlite3_io_methods io_methods[3]{};  // one per method version the base file may have

// Plain data only: SQLite hands out the memory (szOsFile bytes) and takes it back.
struct File {
  sqlite3_file head;        // first, so that SQLite's pointer is this object's
  sqlite3_file* real;       // the base layer's file, placed after this struct
  File* journal;            // on a database file: its open rollback journal
  File* database;           // on a rollback journal: its database file
  char* buffer;             // on a rollback journal: bytes not yet written
  sqlite3_int64 buffer_offset;
  sqlite3_int64 buffered;
  int failed;               // the first failed write of buffered bytes, kept until close
};

constexpr int real_offset() { return static_cast<int>((sizeof(File) + 15) & ~std::size_t{15}); }

File& file_of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }

int flush(File& file) {
  if (file.failed != SQLITE_OK) return file.failed;
  if (file.buffered == 0) return SQLITE_OK;
  const int rc = file.real->pMethods->xWrite(file.real, file.buffer, static_cast<int>(file.buffered), file.buffer_offset);
  file.buffered = 0;
  // A lost block must fail every later write and sync of this journal, so that
  // the transaction cannot commit on an incomplete journal.
  if (rc != SQLITE_OK) file.failed = rc;
  return rc;
}

// Before anything touches the database file, the journal bytes that SQLite wrote
// ahead of it go to the system, as they would have without the buffer.
int flush_journal_of(File& file) { return file.journal ? flush(*file.journal) : SQLITE_OK; }

int buffered_write(File& file, const void* data, int amount, sqlite3_int64 offset) {
  if (file.failed != SQLITE_OK) return file.failed;
  if (file.buffered > 0 && offset == file.buffer_offset + file.buffered && file.buffered + amount <= BUFFER_BYTES) {
    std::memcpy(file.buffer + file.buffered, data, static_cast<std::size_t>(amount));
    file.buffered += amount;
    return SQLITE_OK;
  }
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  if (amount >= BUFFER_BYTES) return file.real->pMethods->xWrite(file.real, data, amount, offset);
  if (!file.buffer) {
    file.buffer = static_cast<char*>(sqlite3_malloc64(BUFFER_BYTES));
    if (!file.buffer) return file.real->pMethods->xWrite(file.real, data, amount, offset);
  }
  std::memcpy(file.buffer, data, static_cast<std::size_t>(amount));
  file.buffer_offset = offset;
  file.buffered = amount;
  return SQLITE_OK;
}

// The journal's own bytes first, then the call itself.
int settle(File& file) { return file.buffer ? flush(file) : flush_journal_of(file); }

int x_close(sqlite3_file* handle) {
  File& file = file_of(handle);
  const int flushed = file.buffer ? flush(file) : SQLITE_OK;
  if (file.database) file.database->journal = nullptr;
  if (file.journal) file.journal->database = nullptr;
  sqlite3_free(file.buffer);
  file.buffer = nullptr;
  const int rc = file.real->pMethods->xClose(file.real);
  return rc != SQLITE_OK ? rc : flushed;
}

int x_read(sqlite3_file* handle, void* data, int amount, sqlite3_int64 offset) {
  File& file = file_of(handle);
  if (file.buffer) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  }
  return file.real->pMethods->xRead(file.real, data, amount, offset);
}

int x_write(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset) {
  File& file = file_of(handle);
  if (file.database || file.buffer) return buffered_write(file, data, amount, offset);
  if (const int rc = flush_journal_of(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xWrite(file.real, data, amount, offset);
}

int x_truncate(sqlite3_file* handle, sqlite3_int64 size) {
  File& file = file_of(handle);
  if (const int rc = settle(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xTruncate(file.real, size);
}

int x_sync(sqlite3_file* handle, int flags) {
  File& file = file_of(handle);
  if (const int rc = settle(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xSync(file.real, flags);
}

int x_file_size(sqlite3_file* handle, sqlite3_int64* size) {
  File& file = file_of(handle);
  if (file.buffer) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  }
  return file.real->pMethods->xFileSize(file.real, size);
}

int x_lock(sqlite3_file* handle, int level) {
  File& file = file_of(handle);
  if (const int rc = settle(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xLock(file.real, level);
}

int x_unlock(sqlite3_file* handle, int level) {
  File& file = file_of(handle);
  if (const int rc = settle(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xUnlock(file.real, level);
}

int x_check_reserved_lock(sqlite3_file* handle, int* out) {
  File& file = file_of(handle);
  return file.real->pMethods->xCheckReservedLock(file.real, out);
}

int x_file_control(sqlite3_file* handle, int op, void* arg) {
  File& file = file_of(handle);
  if (const int rc = settle(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xFileControl(file.real, op, arg);
}

int x_sector_size(sqlite3_file* handle) {
  File& file = file_of(handle);
  return file.real->pMethods->xSectorSize(file.real);
}

int x_device_characteristics(sqlite3_file* handle) {
  File& file = file_of(handle);
  return file.real->pMethods->xDeviceCharacteristics(file.real);
}

int x_shm_map(sqlite3_file* handle, int region, int size, int extend, void volatile** out) {
  File& file = file_of(handle);
  return file.real->pMethods->xShmMap(file.real, region, size, extend, out);
}

int x_shm_lock(sqlite3_file* handle, int offset, int count, int flags) {
  File& file = file_of(handle);
  return file.real->pMethods->xShmLock(file.real, offset, count, flags);
}

void x_shm_barrier(sqlite3_file* handle) {
  File& file = file_of(handle);
  file.real->pMethods->xShmBarrier(file.real);
}

int x_shm_unmap(sqlite3_file* handle, int delete_flag) {
  File& file = file_of(handle);
  return file.real->pMethods->xShmUnmap(file.real, delete_flag);
}

int x_fetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** out) {
  File& file = file_of(handle);
  if (const int rc = settle(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xFetch(file.real, offset, amount, out);
}

int x_unfetch(sqlite3_file* handle, sqlite3_int64 offset, void* page) {
  File& file = file_of(handle);
  return file.real->pMethods->xUnfetch(file.real, offset, page);
}

bool is_ours(const sqlite3_io_methods* methods) {
  return methods == &io_methods[0] || methods == &io_methods[1] || methods == &io_methods[2];
}

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* handle, int flags, int* out_flags) {
  File& file = file_of(handle);
  std::memset(&file, 0, sizeof(File));
  file.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(handle) + real_offset());
  const int rc = base_vfs->xOpen(base_vfs, name, file.real, flags, out_flags);
  if (!file.real->pMethods) return rc;  // nothing to close
  const int version = std::clamp(file.real->pMethods->iVersion, 1, 3);
  file.head.pMethods = &io_methods[version - 1];
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_JOURNAL) && name) {
    sqlite3_file* database = sqlite3_database_file_object(name);
    if (database && is_ours(database->pMethods)) {
      file.database = &file_of(database);
      file.database->journal = &file;
    }
  }
  return rc;
}

// The file layer's other calls go to the base layer under its own name.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return base_vfs->xDelete(base_vfs, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_vfs->xAccess(base_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base_vfs->xFullPathname(base_vfs, name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return base_vfs->xDlOpen(base_vfs, name); }
void x_dl_error(sqlite3_vfs*, int size, char* out) { base_vfs->xDlError(base_vfs, size, out); }
void (*x_dl_sym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return base_vfs->xDlSym(base_vfs, library, symbol);
}
void x_dl_close(sqlite3_vfs*, void* library) { base_vfs->xDlClose(base_vfs, library); }
int x_randomness(sqlite3_vfs*, int size, char* out) { return base_vfs->xRandomness(base_vfs, size, out); }
int x_sleep(sqlite3_vfs*, int microseconds) { return base_vfs->xSleep(base_vfs, microseconds); }
int x_current_time(sqlite3_vfs*, double* out) { return base_vfs->xCurrentTime(base_vfs, out); }
int x_get_last_error(sqlite3_vfs*, int size, char* out) { return base_vfs->xGetLastError(base_vfs, size, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return base_vfs->xCurrentTimeInt64(base_vfs, out); }
int x_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return base_vfs->xSetSystemCall(base_vfs, name, call);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name) {
  return base_vfs->xGetSystemCall(base_vfs, name);
}
const char* x_next_system_call(sqlite3_vfs*, const char* name) { return base_vfs->xNextSystemCall(base_vfs, name); }

bool register_layer() {
  base_vfs = sqlite3_vfs_find(nullptr);
  if (!base_vfs) return false;
  for (int version = 1; version <= 3; ++version) {
    sqlite3_io_methods& m = io_methods[version - 1];
    m.iVersion = version;
    m.xClose = x_close;
    m.xRead = x_read;
    m.xWrite = x_write;
    m.xTruncate = x_truncate;
    m.xSync = x_sync;
    m.xFileSize = x_file_size;
    m.xLock = x_lock;
    m.xUnlock = x_unlock;
    m.xCheckReservedLock = x_check_reserved_lock;
    m.xFileControl = x_file_control;
    m.xSectorSize = x_sector_size;
    m.xDeviceCharacteristics = x_device_characteristics;
    if (version >= 2) {
      m.xShmMap = x_shm_map;
      m.xShmLock = x_shm_lock;
      m.xShmBarrier = x_shm_barrier;
      m.xShmUnmap = x_shm_unmap;
    }
    if (version >= 3) {
      m.xFetch = x_fetch;
      m.xUnfetch = x_unfetch;
    }
  }
  sqlite3_vfs& v = buffering_vfs;
  v.iVersion = std::min(base_vfs->iVersion, 3);
  v.szOsFile = real_offset() + base_vfs->szOsFile;
  v.mxPathname = base_vfs->mxPathname;
  v.zName = VFS_NAME;
  v.xOpen = x_open;
  v.xDelete = x_delete;
  v.xAccess = x_access;
  v.xFullPathname = x_full_pathname;
  v.xDlOpen = x_dl_open;
  v.xDlError = x_dl_error;
  v.xDlSym = x_dl_sym;
  v.xDlClose = x_dl_close;
  v.xRandomness = x_randomness;
  v.xSleep = x_sleep;
  v.xCurrentTime = x_current_time;
  v.xGetLastError = x_get_last_error;
  if (v.iVersion >= 2) v.xCurrentTimeInt64 = x_current_time_int64;
  if (v.iVersion >= 3) {
    v.xSetSystemCall = x_set_system_call;
    v.xGetSystemCall = x_get_system_call;
    v.xNextSystemCall = x_next_system_call;
  }
  return sqlite3_vfs_register(&v, 0) == SQLITE_OK;
}

}  // namespace

const char* journal_buffering_vfs() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] { registered = register_layer(); });
  return registered ? VFS_NAME : nullptr;
}

}  // namespace quorvia::portal
