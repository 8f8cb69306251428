/*
 * Delivers single log lines either as appended file text or as datagrams to a Unix socket,
 * according to a setting parsed from text. LogWriter::Write converts the CP437 line to UTF-8,
 * stamps it in the form its destination takes and hands it to the matching sender, which returns
 * false and fills in a reason on failure. Each delivery opens and closes its own descriptor, so a
 * failed line leaves nothing behind and the next one tries afresh.
 */
#include "platform/host/log_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"

namespace platform::host {

namespace {

constexpr int UserFacility = 1;

// Month names of syslog's own form, whatever the locale.
constexpr const char* MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

const char* const LogSettingForms = "syslog, syslog:SOCKET, none, or an absolute file path";

// The setting is reset first, so a refused text leaves the defaults, not the previous values.
// Empty text and plain "syslog" keep those defaults too; naming a destination clears quiet, which
// lets Write report a failure.
bool ParseLogSetting(const std::string& text, LogSetting& setting) {
  setting = LogSetting{};
  if (text.empty() || text == "syslog") return true;
  if (text == "none") {
    setting.kind = LogSetting::Kind::None;
    return true;
  }
  if (text.rfind("syslog:", 0) == 0) {
    // The prefix alone is 7 characters and names no socket; "syslog:/run/x" gives the path
    // "/run/x".
    if (text.size() == 7) return false;
    setting.path = text.substr(7);
    setting.quiet = false;
    return true;
  }
  // A relative path would depend on the folder the BBS starts the door in.
  if (text[0] != '/' || text.back() == '/') return false;
  setting.kind = LogSetting::Kind::File;
  setting.path = text;
  setting.quiet = false;
  return true;
}

std::string FileLogLine(const std::string& line, std::time_t now, int pid) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  return std::string(stamp) + " chimewell[" + std::to_string(pid) + "]: " + line + "\n";
}

std::string SyslogDatagram(LogSeverity severity, const std::string& line, std::time_t now, int pid) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", MonthNames[local.tm_mon % 12], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  // The severity fills the low three bits, so it must stay within 0 to 7: 6 gives 1 * 8 + 6 = 14,
  // while 8 would spill into the facility.
  const int priority = UserFacility * 8 + static_cast<int>(severity);
  return "<" + std::to_string(priority) + ">" + stamp + " chimewell[" + std::to_string(pid) + "]: " + line;
}

std::string LogLineText(const std::string& cp437) {
  std::string utf8;
  // Read as unsigned, bytes from 0x80 up arrive as 128 to 255 rather than as negative values.
  for (unsigned char c : cp437) AppendCp437Utf8(c, utf8);
  return utf8;
}

LogWriter::LogWriter(LogSetting setting, Say say) : setting_(std::move(setting)), say_(std::move(say)) {}

void LogWriter::Write(LogSeverity severity, const std::string& cp437Line) {
  const std::time_t now = std::time(nullptr);
  const std::string line = LogLineText(cp437Line);
  std::string error;
  bool written = true;
  switch (setting_.kind) {
    case LogSetting::Kind::None: return;
    case LogSetting::Kind::File: written = WriteFile(FileLogLine(line, now, getpid()), error); break;
    case LogSetting::Kind::Syslog: written = SendDatagram(SyslogDatagram(severity, line, now, getpid()), error); break;
  }
  // told_ is never cleared here, so one notice serves the writer's lifetime, even if writing
  // recovers and fails again.
  if (written || setting_.quiet || told_) return;
  told_ = true;
  if (say_) say_("chimewell: the log " + setting_.path + " cannot be written (" + error + "); the session goes on without it\n");
}

bool LogWriter::WriteFile(const std::string& text, std::string& error) {
  // O_NONBLOCK: a FIFO nobody reads refuses at once rather than holding the door.
  int fd = open(setting_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  ssize_t n;
  do {
    n = write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = std::strerror(errno);
  else if (static_cast<size_t>(n) != text.size()) error = "only part of a line was written";
  close(fd);
  return n >= 0 && static_cast<size_t>(n) == text.size();
}

bool LogWriter::SendDatagram(const std::string& text, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused as well, because the copy below includes the terminating NUL.
  if (setting_.path.size() >= sizeof address.sun_path) {
    error = "the socket's path is too long";
    return false;
  }
  std::memcpy(address.sun_path, setting_.path.c_str(), setting_.path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Non-blocking: a syslog daemon that falls behind loses the line, the
  // caller never waits for it.
  ssize_t n;
  do {
    n = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error = std::strerror(errno);
  close(fd);
  // A datagram is sent whole or not at all, so no length check is needed as in WriteFile.
  return n >= 0;
}

}  // namespace platform::host
