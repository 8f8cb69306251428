#include "tools/drop_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A drop file is a few hundred bytes; anything far larger is not one.
constexpr size_t MaxDropFileBytes = 64 * 1024;

// Lines without their ends (LF, CR LF or a lone CR) and trailing blanks.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  auto end = [&] {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    lines.push_back(line);
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end();
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) end();
  // Blank lines after the last field add no field.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string Trimmed(const std::string& text) {
  size_t from = text.find_first_not_of(" \t");
  return from == std::string::npos ? std::string() : text.substr(from);
}

// A decimal integer, blanks around it allowed; false for anything else.
bool Integer(const std::string& text, long long& value) {
  std::string t = Trimmed(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  if (i == t.size() || t.size() - i > 12) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

int ClampInt32(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int SecurityLevel(long long v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

int NodeOf(const std::string& text) {
  long long v = 0;
  return Integer(text, v) && v >= 1 && v <= 255 ? static_cast<int>(v) : 0;
}

bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

}  // namespace

bool DescriptorIsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

bool ReadDoor32(const std::string& text, DropTimeUnit unit, const HandleCheck& handleOpen, DropFileCaller& caller,
                std::string& error) {
  std::vector<std::string> lines = Lines(text);
  if (lines.size() < 10)
    return Fail(error, "DOOR32.SYS has " + std::to_string(lines.size()) + " lines; it needs at least 10");
  auto line = [&](int n) { return lines[static_cast<size_t>(n - 1)]; };
  long long commType = 0, handle = 0, security = 0, time = 0, emulation = 0, baud = 0;
  if (!Integer(line(1), commType) || commType < 0 || commType > 2)
    return Fail(error, "DOOR32.SYS line 1 (comm type) is \"" + line(1) + "\", not 0, 1 or 2");
  if (!Integer(line(2), handle) || handle < -1 || handle > INT_MAX)
    return Fail(error, "DOOR32.SYS line 2 (comm handle) is \"" + line(2) + "\", not a descriptor number or -1");
  if (!Integer(line(8), security)) return Fail(error, "DOOR32.SYS line 8 (security level) is \"" + line(8) + "\"");
  if (!Integer(line(9), time)) return Fail(error, "DOOR32.SYS line 9 (time left) is \"" + line(9) + "\"");
  if (!Integer(line(10), emulation)) return Fail(error, "DOOR32.SYS line 10 (emulation) is \"" + line(10) + "\"");
  if (!Integer(line(3), baud) || baud < 0 || baud > INT_MAX) baud = 0;

  const int fd = static_cast<int>(handle);
  bool seconds = unit == DropTimeUnit::Seconds;
  caller = DropFileCaller{};
  if (commType == 0) {
    // "Local", but a BBS that always writes 0 leaves the caller's socket in
    // line 2; it also counts the time in seconds. Descriptors 0 to 2 are
    // there in any session, so only a higher one tells.
    if (fd >= 3 && handleOpen(fd)) {
      caller.local = false;
      caller.line = "fd:" + std::to_string(fd);
      if (unit == DropTimeUnit::Auto) seconds = true;
    }
  } else if (fd <= 1) {
    // No handle, or standard input or output: the BBS pumps the caller
    // through a stdio door's pseudo-terminal.
    caller.local = false;
    caller.line = "stdio";
  } else if (handleOpen(fd)) {
    caller.local = false;
    caller.line = "fd:" + std::to_string(fd);
  } else {
    return Fail(error, "DOOR32.SYS hands the caller over on descriptor " + std::to_string(fd) +
                           ", which is not open here; start the door from the BBS with its socket (or give --line)");
  }
  caller.name = line(6);
  caller.location = line(7);
  caller.securityLevel = SecurityLevel(security);
  caller.secondsLeft = ClampInt32(seconds ? time : time * 60);
  caller.ansi = emulation != 0;
  caller.node = lines.size() >= 11 ? NodeOf(line(11)) : 0;
  caller.baud = static_cast<int>(baud);
  return true;
}

bool ReadDoorSys(const std::string& text, DropFileCaller& caller, std::string& error) {
  std::vector<std::string> lines = Lines(text);
  if (lines.size() < 20)
    return Fail(error, "DOOR.SYS has " + std::to_string(lines.size()) + " lines; it needs at least 20");
  auto line = [&](int n) { return lines[static_cast<size_t>(n - 1)]; };
  // Line 1: COMn: (or COMn), COM0 for a local caller.
  std::string port = Trimmed(line(1));
  if (!port.empty() && port.back() == ':') port.pop_back();
  long long comNumber = -1;
  if (port.size() < 4 || strncasecmp(port.c_str(), "COM", 3) != 0 || !Integer(port.substr(3), comNumber) ||
      comNumber < 0)
    return Fail(error, "DOOR.SYS line 1 is \"" + line(1) + "\", not COMn: (COM0: for a local caller)");
  long long security = 0, seconds = 0, minutes = 0, baud = 0;
  if (!Integer(line(15), security)) return Fail(error, "DOOR.SYS line 15 (security level) is \"" + line(15) + "\"");
  // Seconds left in line 18; some BBSes fill in only the minutes of line 19.
  if (!Integer(line(18), seconds)) {
    if (!Integer(line(19), minutes))
      return Fail(error, "DOOR.SYS lines 18 and 19 (time left) are \"" + line(18) + "\" and \"" + line(19) + "\"");
    seconds = minutes * 60;
  }
  if (!Integer(line(2), baud) || baud < 0 || baud > INT_MAX) baud = 0;

  caller = DropFileCaller{};
  if (comNumber != 0) {
    // DOOR.SYS names no descriptor: a Linux BBS that writes it runs its doors
    // on standard input and output.
    caller.local = false;
    caller.line = "stdio";
  }
  caller.name = line(10);
  caller.location = line(11);
  caller.securityLevel = SecurityLevel(security);
  caller.secondsLeft = ClampInt32(seconds);
  std::string graphics = Trimmed(line(20));
  caller.ansi = strcasecmp(graphics.c_str(), "GR") == 0 || strcasecmp(graphics.c_str(), "RIP") == 0;
  caller.node = NodeOf(line(4));
  caller.baud = static_cast<int>(baud);
  return true;
}

namespace {

// Opened without blocking and kept only when it is a regular file: a FIFO or
// a device in the drop file's place would hold the tool for ever. nullptr
// with errno set otherwise (EINVAL for a file of another kind).
std::FILE* OpenRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int failure = S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    errno = failure;
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

bool LoadDropFile(const std::string& path, std::string& text, std::string& error) {
  std::string found = path;
  std::FILE* f = OpenRegularFile(found);
  if (f == nullptr && errno == EINVAL) return Fail(error, path + ": not a regular file");
  if (f == nullptr && errno == ENOENT) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* entry = readdir(d)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
          found = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + entry->d_name;
          break;
        }
      }
      closedir(d);
    }
    if (found != path) f = OpenRegularFile(found);
    if (f == nullptr && errno == EINVAL) return Fail(error, found + ": not a regular file");
    if (f == nullptr) errno = ENOENT;
  }
  if (f == nullptr) return Fail(error, path + ": " + std::strerror(errno));
  text.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= MaxDropFileBytes) text.append(buffer, n);
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) return Fail(error, found + ": read failed");
  if (text.size() > MaxDropFileBytes) return Fail(error, found + ": too large for a drop file");
  return true;
}

void ApplyDropFileCaller(const DropFileCaller& caller, HostFileSettings& s) {
  s.userName = caller.name;
  s.userInfo = caller.location;
  s.conferenceAccess = "";
  s.securityLevel = caller.securityLevel;
  s.secondsLeft = caller.secondsLeft;
  s.uploadAmount = s.downloadAmount = 0;
  s.uploadCount = s.downloadCount = 0;
  s.graphicsMode = caller.ansi ? "ANS" : "ASC";
  s.localSession = caller.local;
  s.comPort = 1;
  // A rate the UART cannot take (0 from most telnet BBSes) keeps its own.
  s.portBaud = !caller.local && caller.baud >= 110 && caller.baud <= 115200 ? caller.baud : 0;
}
