#pragma once
// Where the log of sessions and pages goes (CHIMEWELL_LOG): the machine's
// syslog (the default), another syslog socket, a file, or nowhere. Writing
// never holds the door up and never stops a session: a log that cannot be
// written is said once (on standard error, never on the door's screen), and
// the default syslog of a machine that has none is silent.
//
// A file is opened for each event, appended to with one write of one whole
// line on an O_APPEND descriptor, and closed: any number of nodes may share
// it without mixing their lines, and logrotate may move it at any time.
// Syslog gets one datagram per event, written to the socket here (facility
// user, ident chimewell, the door's process id), never through a daemon.

#include <ctime>
#include <functional>
#include <string>

#include "platform/session_log.h"

namespace platform::host {

struct LogSetting {
  enum class Kind { Syslog, File, None } kind = Kind::Syslog;
  std::string path = "/dev/log";  // the socket or the file
  bool quiet = true;              // the default syslog: said nowhere when missing
};

// The forms CHIMEWELL_LOG takes, as a malformed value is told.
extern const char* const LogSettingForms;

// "" or "syslog", "syslog:SOCKET", "none", or an absolute file path.
bool ParseLogSetting(const std::string& text, LogSetting& setting);

// A line of the session log (code page 437) as the log shows it: each byte
// its glyph in UTF-8, the control range's too.
std::string LogLineText(const std::string& cp437);

// The line of a file: "2026-12-25T10:04:21+0000 chimewell[PID]: LINE\n", in
// local time.
std::string FileLogLine(const std::string& line, std::time_t now, int pid);
// A syslog datagram: "<PRI>Dec 25 10:04:21 chimewell[PID]: LINE", PRI the
// user facility's with the severity.
std::string SyslogDatagram(LogSeverity severity, const std::string& line, std::time_t now, int pid);

class LogWriter {
 public:
  using Say = std::function<void(const std::string&)>;
  LogWriter(LogSetting setting, Say say);
  // line: code page 437, as SessionLog makes it.
  void Write(LogSeverity severity, const std::string& line);

 private:
  // False with the reason when the event could not be written.
  bool WriteFile(const std::string& text, std::string& error);
  bool SendDatagram(const std::string& text, std::string& error);

  LogSetting setting_;
  Say say_;
  bool told_ = false;
};

}  // namespace platform::host
