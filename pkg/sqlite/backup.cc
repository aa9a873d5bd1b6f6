/*
 * Produces a database copy that appears under its final name only once it is complete. Backup
 * reserves a temporary file, and WriteCopy takes it through copying, syncing, renaming and a sync
 * of the directory, stopping at the first failure. Backup then unlinks the temporary name if any
 * step failed. Failed system calls are reported from errno and engine failures from SQLite's
 * result codes.
 */
#include "pkg/sqlite/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sqlite3.h>

namespace pixvale::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// A step that still finds the source locked after the busy timeout is tried again this often.
constexpr int kBusyRetries = 3;

// Reads errno, so nothing that may change it should run between the failed call and this one.
result::Error SystemError(const std::string& what) {
  return result::Error{result::Errc::kInternal, what + ": " + std::strerror(errno)};
}

result::Error EngineError(sqlite3* handle, int rc) {
  // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT, 517,
  // becomes 5, SQLITE_BUSY. Without the mask such variants would be reported as kInternal.
  const int code = rc & 0xff;
  const result::Errc errc = code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_CANTOPEN
                                ? result::Errc::kUnavailable
                                : result::Errc::kInternal;
  return result::Error{errc, handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)};
}

// Owns an engine connection; closes it on every path.
class Handle {
 public:
  Handle() = default;
  // Closing a null handle does nothing, so a Handle that was never opened is fine here. A failed
  // open can still leave a handle behind, which this releases too.
  ~Handle() { sqlite3_close(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  result::Status Open(const std::string& path, int flags) {
    const int rc = sqlite3_open_v2(path.c_str(), &handle_, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) return EngineError(handle_, rc);
    if (const int busy = sqlite3_busy_timeout(handle_, kBusyTimeoutMs); busy != SQLITE_OK) {
      return EngineError(handle_, busy);
    }
    return result::Ok();
  }
  sqlite3* get() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

result::Status CopyPages(const std::string& source_path, const std::string& target_path) {
  // Read-write without create, so that a journal left by a crashed writer is rolled back as
  // the server's own connections would.
  Handle source;
  if (result::Status opened = source.Open(source_path, SQLITE_OPEN_READWRITE); !opened) {
    return opened;
  }
  // No create flag here either: the caller has already made the target, and SQLite takes an empty
  // file as an empty database.
  Handle target;
  if (result::Status opened = target.Open(target_path, SQLITE_OPEN_READWRITE); !opened) {
    return opened;
  }
  sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
  if (backup == nullptr) return EngineError(target.get(), sqlite3_errcode(target.get()));
  // One step copies every page under one read lock: the copy is a single snapshot.
  int rc = SQLITE_OK;
  // With kBusyRetries at 3 the step runs at most four times. Success is SQLITE_DONE, which leaves
  // the loop like any other code that is not a lock conflict.
  for (int attempt = 0; attempt <= kBusyRetries; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Must run on every path once the backup exists, and before the two handles close. It does not
  // report a step that ended busy or locked, so rc is checked separately, and first.
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return EngineError(nullptr, rc);
  if (finished != SQLITE_OK) return EngineError(target.get(), finished);
  return result::Ok();
}

// "a/b.db" gives "a", "/b.db" gives "/" and "b.db" gives ".", so the result can always be opened
// as a directory.
std::string Directory(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

result::Status SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return SystemError(path);
  const bool synced = ::fsync(fd) == 0;
  // close may overwrite errno, which SystemError needs to describe the failed fsync.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!synced) return SystemError("fsync " + path);
  return result::Ok();
}

result::Status PlaceFile(const std::string& temporary, const std::string& file, bool replace) {
  if (replace) {
    if (::rename(temporary.c_str(), file.c_str()) != 0) return SystemError(file);
    return result::Ok();
  }
  // The kernel checks and renames in one step, so a file created since Backup's early look is
  // refused, not overwritten.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return result::Error{result::Errc::kAlreadyExists, file + " exists"};
    return SystemError(file);
  }
  return result::Ok();
}

result::Status WriteCopy(const std::string& source, const std::string& temporary,
                         const std::string& file, bool replace) {
  if (result::Status copied = CopyPages(source, temporary); !copied) return copied;
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file. The directory sync afterwards makes the new name itself durable.
  if (result::Status synced = SyncPath(temporary, O_RDONLY); !synced) return synced;
  if (result::Status placed = PlaceFile(temporary, file, replace); !placed) return placed;
  return SyncPath(Directory(file), O_RDONLY | O_DIRECTORY);
}

}  // namespace

result::Status Backup(const Database& source, const std::string& file, bool replace) {
  struct stat existing{};
  // An early refusal that saves copying a whole database for nothing. lstat does not follow links,
  // so even a dangling symbolic link counts as existing.
  if (!replace && ::lstat(file.c_str(), &existing) == 0) {
    return result::Error{result::Errc::kAlreadyExists, file + " exists"};
  }
  // Built from the target's own path so that both names share a directory, since rename cannot
  // cross file systems. mkostemp replaces the six X characters in place.
  std::string temporary = file + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return SystemError(Directory(file));
  ::close(fd);
  result::Status written = WriteCopy(source.path(), temporary, file, replace);
  if (!written) ::unlink(temporary.c_str());  // gone already if the rename was done
  return written;
}

}  // namespace pixvale::sqlite
