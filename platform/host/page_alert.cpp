#include "platform/host/page_alert.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/host/cp437.h"

extern char** environ;

namespace platform::host {

namespace {

// Each byte as the glyph the sysop's screen shows for it: no control
// character of the caller's reaches the command.
std::string Glyphs(const std::string& text) {
  std::string utf8;
  for (unsigned char c : text) AppendCp437Utf8(c, utf8);
  return utf8;
}

bool OneOfOurs(const char* entry) {
  for (const char* name : {"CHIMEWELL_NODE=", "CHIMEWELL_CALLER=", "CHIMEWELL_REASON=", "CHIMEWELL_PAGE_OUTCOME="})
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  return false;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void RunInChild(const char* command, char* const* environment) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) signal(s, SIG_DFL);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  // The caller's line, the consoles' sockets, the terminal: none is its business.
  if (close_range(3, ~0u, 0) != 0)
    for (int fd = 3; fd < 65536; ++fd) close(fd);
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
  execve("/bin/sh", argv, environment);
  _exit(127);
}

}  // namespace

std::vector<std::string> PageCommandEnvironment(const PageAlert& alert) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (!OneOfOurs(*entry)) environment.emplace_back(*entry);
  environment.push_back("CHIMEWELL_NODE=" + std::to_string(alert.node));
  environment.push_back("CHIMEWELL_CALLER=" + Glyphs(alert.caller));
  environment.push_back("CHIMEWELL_REASON=" + Glyphs(alert.reason));
  environment.push_back("CHIMEWELL_PAGE_OUTCOME=" + alert.outcome);
  return environment;
}

bool RunPageCommand(const std::string& command, const PageAlert& alert, std::string& error) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment = PageCommandEnvironment(alert);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string commandText = command;

  // The command's parent exits at once and is reaped here; the command itself
  // is then init's to reap, and the door never waits on it.
  pid_t middle = fork();
  if (middle < 0) {
    error = std::string("cannot start the page command: ") + std::strerror(errno);
    return false;
  }
  if (middle == 0) {
    pid_t command = fork();
    if (command == 0) RunInChild(commandText.c_str(), envp.data());
    _exit(command < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "cannot start the page command: no process for it";
    return false;
  }
  return true;
}

}  // namespace platform::host
