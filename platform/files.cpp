#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring ASCII case, or "".
std::string MatchCaseInsensitive(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Splits a DOS or host path into its root and components.
void SplitPath(std::string path, std::string& root, std::vector<std::string>& parts) {
  for (char& c : path)
    if (c == '\\') c = '/';
  root.clear();
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    char drive = static_cast<char>(path[0] & ~0x20);
    std::string setting = std::string("CHIMEWELL_DRIVE_") + drive;
    std::string mapped = EnvironmentValue(setting.c_str());
    // An unmapped drive stands for the host's root, so C:\srv\bbs is /srv/bbs.
    root = mapped.empty() ? "/" : mapped;
    path = path.substr(2);
    if (!root.empty() && root.back() != '/') root += '/';
  } else if (!path.empty() && path[0] == '/') {
    root = "/";
  }
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
}

int OpenHost(const ShortString& dosPath, int flags, mode_t mode = 0666) {
  std::string path = HostPathOf(dosPath);
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The error of a failed open: a missing directory is "path not found".
int OpenError(const ShortString& dosPath, int hostError) {
  if (hostError == ENOENT) {
    std::string path = HostPathOf(dosPath);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    return PathExists(dir) ? DosFileNotFound : DosPathNotFound;
  }
  return DosErrorFromErrno(hostError);
}

int WriteAll(int fd, const void* bytes, size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? DosFileNotOpen : DosDiskWriteError;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return DosOk;
}

}  // namespace

int DosErrorFromErrno(int hostError) {
  switch (hostError) {
    case 0: return DosOk;
    case ENOENT: return DosFileNotFound;
    case ENOTDIR: return DosPathNotFound;
    case EMFILE:
    case ENFILE: return DosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return DosAccessDenied;
    case EBADF: return DosInvalidHandle;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return DosDiskWriteError;
    case EIO: return DosHardwareFailure;
    default: return DosAccessDenied;
  }
}

std::string HostPathOf(const ShortString& dosPath) {
  std::string root;
  std::vector<std::string> parts;
  SplitPath(dosPath.Str(), root, parts);
  std::string path = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string next = path + parts[i];
    if (parts[i] != "." && parts[i] != ".." && !PathExists(next)) {
      std::string match = MatchCaseInsensitive(path.empty() ? "." : path, parts[i]);
      if (!match.empty()) next = path + match;
    }
    path = next;
    if (i + 1 < parts.size()) path += '/';
  }
  if (path.empty()) path = ".";
  return path;
}

bool FileExists(const ShortString& dosPath) {
  struct stat st;
  return ::stat(HostPathOf(dosPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenRecordFile(RecordFile& file, const ShortString& dosPath, size_t recordSize, FileSharing) {
  // Neither DOS sharing mode needs a lock here: the door holds a host file
  // only for one read or one write, and the BBS does not hold it meanwhile.
  file.recordSize = recordSize;
  file.writable = true;
  int fd = OpenHost(dosPath, O_RDWR);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = OpenHost(dosPath, O_RDONLY);
    file.writable = false;
  }
  if (fd < 0) return OpenError(dosPath, errno);
  // A file without any write permission is read-only as DOS sees it, even to
  // root, who could open it for writing.
  struct stat st;
  if (file.writable && ::fstat(fd, &st) == 0 && (st.st_mode & 0222) == 0) file.writable = false;
  file.fd = fd;
  return DosOk;
}

int ReadRecord(RecordFile& file, void* record) {
  if (file.fd < 0) return DosFileNotOpen;
  char* p = static_cast<char*>(record);
  size_t want = file.recordSize;
  while (want > 0) {
    ssize_t n = ::read(file.fd, p, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno) == DosHardwareFailure ? DosReadPastEnd : DosErrorFromErrno(errno);
    }
    if (n == 0) return DosReadPastEnd;
    p += n;
    want -= static_cast<size_t>(n);
  }
  return DosOk;
}

int WriteRecord(RecordFile& file, const void* record) {
  if (file.fd < 0) return DosFileNotOpen;
  if (!file.writable) return DosAccessDenied;
  return WriteAll(file.fd, record, file.recordSize);
}

int CloseRecordFile(RecordFile& file) {
  if (file.fd < 0) return DosFileNotOpen;
  int rc = ::close(file.fd);
  file.fd = -1;
  return rc == 0 || errno == EINTR ? DosOk : DosErrorFromErrno(errno);
}

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once every symbolic link at its end is followed, so
// a node's file linked into a shared folder is replaced there and the link
// stays. A dangling link answers its target, which the write then creates.
bool FollowLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= target.size()) {  // grew since the lstat
      errno = ELOOP;
      return false;
    }
    std::string next(target.data(), static_cast<size_t>(n));
    path = next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

// Temporaries of a replacement are "." + name + "." + six letters or digits
// and are locked by their writer from creation to rename, so an unlocked one
// is what a killed write-back left.
constexpr size_t TempSuffixLength = 6;

bool IsTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".";
  if (entry.size() != prefix.size() + TempSuffixLength || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporaries of name in dir that no live writer holds. A writer
// that locks its file only after this took it sees its name gone and starts
// over, so a temporary being written is never removed.
void RemoveStaleTemporaries(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d))
    if (IsTemporaryOf(e->d_name, name)) stale.push_back(e->d_name);
  ::closedir(d);
  for (const std::string& entry : stale) {
    std::string path = dir + "/" + entry;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | flags);
    if (fd < 0) continue;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && SameFile(held, named))
      ::unlink(path.c_str());
    ::close(fd);
  }
}

// Creates and locks a new temporary beside the file; answers -1 with errno.
int CreateTemporary(const std::string& dir, const std::string& name, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string templ = dir + "/." + name + "." + std::string(TempSuffixLength, 'X');
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    // Without locks on this file system nothing is cleaned, and nothing lost.
    struct stat held, named;
    if (rc == 0 && (::fstat(fd, &held) != 0 || ::lstat(templ.c_str(), &named) != 0 || !SameFile(held, named))) {
      ::close(fd);  // a cleaner removed it before the lock was ours
      continue;
    }
    tempPath = templ;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// A file the door must not write: one without any write permission (read-only,
// as DOS would see it, whoever the door runs as) or one its user may not write.
int WriteAccess(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return DosAccessDenied;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return DosErrorFromErrno(errno);
  return DosOk;
}

// The record written over the old bytes, for a directory that takes no new
// file: one write, the rest of a longer file cut, then flushed to disk.
int RewriteInPlace(const std::string& path, const void* bytes, size_t size) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno);
  int rc = DosOk;
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  while (rc == DosOk && done < size) {
    ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) rc = DosDiskWriteError;
    else done += static_cast<size_t>(n);
  }
  if (rc == DosOk && ::ftruncate(fd, static_cast<off_t>(size)) != 0) rc = DosErrorFromErrno(errno);
  if (rc == DosOk && ::fsync(fd) != 0) rc = DosDiskWriteError;
  if (::close(fd) != 0 && rc == DosOk && errno != EINTR) rc = DosDiskWriteError;
  return rc;
}

bool RefusesNewFiles(int hostError) { return hostError == EACCES || hostError == EPERM; }

}  // namespace

int ReplaceFile(const ShortString& dosPath, const void* bytes, size_t size) {
  std::string path = HostPathOf(dosPath);
  if (!FollowLinks(path)) return DosErrorFromErrno(errno);
  const std::string dir = DirectoryOf(path);
  const std::string name = NameOf(path);
  struct stat old;
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return DosAccessDenied;
    int access = WriteAccess(path, old);
    if (access != DosOk) return access;
  }
  RemoveStaleTemporaries(dir, name);

  std::string temp;
  int fd = CreateTemporary(dir, name, temp);
  if (fd < 0) {
    if (exists && RefusesNewFiles(errno)) return RewriteInPlace(path, bytes, size);
    return errno == ENOENT ? DosPathNotFound : DosErrorFromErrno(errno);
  }
  if (exists) {
    // Owner and group first: a change of owner clears the set-id bits.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; the group the door may still keep.
      (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int rc = WriteAll(fd, bytes, size);
  if (rc == DosOk && ::fsync(fd) != 0) rc = DosDiskWriteError;
  // Renamed while still locked, so no cleaner takes it before it is in place.
  int renameError = 0;
  if (rc == DosOk && ::rename(temp.c_str(), path.c_str()) != 0) {
    renameError = errno;
    rc = DosErrorFromErrno(errno);
  }
  if (rc != DosOk) ::unlink(temp.c_str());
  if (::close(fd) != 0 && rc == DosOk && errno != EINTR) rc = DosDiskWriteError;
  // A sticky directory lets the door make files but not replace another's.
  if (renameError != 0 && exists && RefusesNewFiles(renameError)) return RewriteInPlace(path, bytes, size);
  if (rc != DosOk) return rc;
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return DosOk;
}

int CreateTextFile(TextFile& file, const ShortString& dosPath) {
  int fd = OpenHost(dosPath, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return OpenError(dosPath, errno);
  file.fd = fd;
  file.used = 0;
  return DosOk;
}

int AppendTextFile(TextFile& file, const ShortString& dosPath) {
  int fd = OpenHost(dosPath, O_WRONLY | O_APPEND);
  if (fd < 0) return OpenError(dosPath, errno);
  file.fd = fd;
  file.used = 0;
  return DosOk;
}

int FlushTextFile(TextFile& file) {
  if (file.fd < 0) return DosFileNotOpen;
  int rc = WriteAll(file.fd, file.buffer, file.used);
  file.used = 0;
  return rc;
}

int WriteText(TextFile& file, const void* bytes, size_t size) {
  if (file.fd < 0) return DosFileNotOpen;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    size_t room = sizeof file.buffer - file.used;
    size_t n = size < room ? size : room;
    std::memcpy(file.buffer + file.used, p, n);
    file.used += n;
    p += n;
    size -= n;
    if (file.used == sizeof file.buffer) {
      int rc = FlushTextFile(file);
      if (rc != DosOk) return rc;
    }
  }
  return DosOk;
}

int CloseTextFile(TextFile& file) {
  if (file.fd < 0) return DosFileNotOpen;
  int rc = FlushTextFile(file);
  if (::close(file.fd) != 0 && rc == DosOk && errno != EINTR) rc = DosDiskWriteError;
  file.fd = -1;
  return rc;
}

}  // namespace platform
