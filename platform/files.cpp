#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

int ReplaceFile(const ShortString& dosPath, const void* bytes, size_t size) {
  std::string path = HostPathOf(dosPath);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + name + ".XXXXXX";
  std::vector<char> templ(temp.begin(), temp.end());
  templ.push_back('\0');
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? DosPathNotFound : DosErrorFromErrno(errno);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only root may give a file away; the copy then belongs to the door's user.
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int rc = WriteAll(fd, bytes, size);
  if (rc == DosOk && ::fsync(fd) != 0) rc = DosDiskWriteError;
  if (::close(fd) != 0 && rc == DosOk) rc = DosDiskWriteError;
  if (rc == DosOk && ::rename(templ.data(), path.c_str()) != 0) rc = DosErrorFromErrno(errno);
  if (rc != DosOk) {
    ::unlink(templ.data());
    return rc;
  }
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
