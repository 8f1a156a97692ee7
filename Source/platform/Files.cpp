/*
 * Wraps POSIX calls for the program: existence checks, whole-file reads, deletes, renames with and
 * without replacement, a crash-safe write and a case-insensitive folder search. Only
 * WriteFileSafely goes through the swappable write and sync pair. SetFileWriteCalls exchanges that
 * pair atomically, and each write loads it once at its start, so a swap made during a write takes
 * effect only for later writes.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vorn {

namespace {

ssize_t SystemWrite(int fd, const void* bytes, std::size_t size) {
  return ::write(fd, bytes, size);
}

int SystemSync(int fd) {
  return ::fsync(fd);
}

constexpr TFileWriteCalls kSystemWriteCalls{SystemWrite, SystemSync};
// Starts at the system pair, and never holds null, since SetFileWriteCalls maps null back to that
// pair.
std::atomic<const TFileWriteCalls*> fileWriteCalls{&kSystemWriteCalls};

}  // namespace

const TFileWriteCalls* SetFileWriteCalls(const TFileWriteCalls* calls) {
  const TFileWriteCalls* before =
      fileWriteCalls.exchange(calls ? calls : &kSystemWriteCalls, std::memory_order_acq_rel);
  // The system pair is reported as null, so handing the returned value back to SetFileWriteCalls
  // restores whatever was in place before, the default included.
  return before == &kSystemWriteCalls ? nullptr : before;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Stat runs first, so a folder or a missing path fails before open; a symlink to a regular file
  // passes, since stat follows it.
  if (!FileExists(path)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

bool DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool RenameFileNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only EINVAL or ENOSYS, taken as the flag being unsupported, fall through to link and unlink;
  // EEXIST and every other error fail here.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

bool RenameFileReplace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool WriteFileSafely(const std::string& path, const void* bytes, std::size_t size, int* error) {
  const TFileWriteCalls& calls = *fileWriteCalls.load(std::memory_order_acquire);
  const std::string temporary = path + ".tmp";
  int failure = 0;  // errno of the first step that failed
  // Keeps only the first failure; a step that fails without setting errno counts as EIO.
  const auto noteFailure = [&failure] {
    if (failure == 0) failure = errno != 0 ? errno : EIO;
  };
  errno = 0;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) noteFailure();
  const auto* next = static_cast<const char*>(bytes);
  std::size_t left = size;
  // Example: 10000 bytes accepted as 4096, 4096 and 1808 take three passes, each moving next and
  // shrinking left; EINTR retries without moving.
  while (failure == 0 && left > 0) {
    errno = 0;
    const ssize_t written = calls.Write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written > 0) {
      next += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (written == 0) errno = ENOSPC;  // a write that takes nothing: the disk is full
    noteFailure();
  }
  // The sync comes before close and close before rename, so path is replaced only by bytes already
  // on disk; sync and close still run after a write failure, and any failure removes the temporary
  // file.
  if (fd >= 0) {
    errno = 0;
    if (calls.Sync(fd) != 0) noteFailure();
    errno = 0;
    if (::close(fd) != 0) noteFailure();
    errno = 0;
    if (failure == 0 && !RenameFileReplace(temporary, path)) noteFailure();
    if (failure != 0) DeleteFile(temporary);
  }
  if (error) *error = failure;
  return failure == 0;
}

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r gives either the buffer or a static text.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    // FNM_PERIOD keeps a wildcard from matching a leading dot, so hidden files, "." and ".." need
    // a pattern that starts with a dot.
    if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    if (FileExists(folder + entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

std::string ExtractFilePath(const std::string& path) {
  const auto slash = path.rfind('/');
  // For "a/b/c.txt" slash is 3 and the result is "a/b/"; for "c.txt" the result is empty.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace vorn
