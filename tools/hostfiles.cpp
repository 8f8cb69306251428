// chimewell-hostfiles: makes the CONFIG.n and SXDOOR.n a BBS would leave for
// the door, for a demo or a test or from a BBS's own drop file, and shows the
// door's fields of existing ones.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/host/cp437.h"
#include "platform/host/program_version.h"
#include "tools/drop_files.h"
#include "tools/host_file_maker.h"

namespace {

// The caller picks the stream: stdout for --help, where the text is the wanted output, and stderr
// for a mistake, so a wrapper that reads the line from stdout does not get the help text instead.
void Usage(std::FILE* out) {
  std::fputs(
      "Usage: chimewell-hostfiles [options] DIR      write DIR/CONFIG.n and DIR/SXDOOR.n\n"
      "       chimewell-hostfiles --door32 FILE [options] DIR   the same from a BBS's DOOR32.SYS,\n"
      "       chimewell-hostfiles --doorsys FILE [options] DIR  or DOOR.SYS; prints the CHIMEWELL_COM1\n"
      "                                                         value the file implies (empty: local)\n"
      "       chimewell-hostfiles --show [--node N] DIR   print the door's fields of DIR/SXDOOR.n\n"
      "DIR is made if missing and stored as an absolute path.\n"
      "\n"
      "Options (defaults in brackets):\n"
      "  --node N               node number 1..255 [the drop file's, else 1]\n"
      "  --door-dir PATH        directory of SXDOOR.n as stored in CONFIG.n [DIR]\n"
      "  --capture-dir PATH     directory of SXCAPn.CAP [DIR]\n"
      "  --name TEXT            caller's name [Sysop Tester]\n"
      "  --info TEXT            second status text [Chimewell, Demo City]\n"
      "  --conferences TEXT     conference access [abc]\n"
      "  --security N           security level 0..255 [100]\n"
      "  --seconds N            time left in seconds [3600]\n"
      "  --uploads AMOUNT COUNT, --downloads AMOUNT COUNT   [2048 3, 16384 12]\n"
      "  --ascii                plain text caller (graphics mode ASC) [ANS]\n"
      "  --away                 sysop not available [available]\n"
      "  --no-status            status panel off [on]\n"
      "  --capture              capture on [off]\n"
      "  --page-pending, --flag-s, --flag-f   set those flags [off]\n"
      "  --remote               caller on the serial port, not local [local]\n"
      "  --com N --baud N --irq N --vector TEXT --base TEXT   port settings [COM1, keep]\n"
      "  --colours FG BG ALERT  status colours 0..15 [15 1 14]\n"
      "  --no-local-colour      local ANSI colour commands ignored\n"
      "  --macro K TEXT         sysop macro K (1..20) with @ codes\n"
      "With a drop file (its caller's name, location, security, time, ANSI or not, local or\n"
      "remote take the place of --name, --info, --security, --seconds, --ascii, --remote):\n"
      "  --time-in minutes|seconds   how DOOR32.SYS line 9 counts [seconds when comm type 0\n"
      "                         comes with an open descriptor, else minutes]\n"
      "  --line VALUE           the caller is on this CHIMEWELL_COM1 line instead (e.g. stdio)\n"
      "  --telnet               add \",telnet\": the BBS hands over the caller's raw telnet stream\n"
      "  --charset cp437|utf8|auto   add \",charset=...\": the caller's terminal's character set\n"
      "                         (the drop file names none; without it the door's default holds)\n"
      "  --help, --version      this text, the version\n"
      "See chimewell-hostfiles(1).\n",
      out);
}

// Takes the whole text as one decimal number or refuses it: "12x" stops before the final NUL, ""
// has no digits, and "300" fails where high is 255. value is changed only on success.
bool ParseInt(const char* text, long low, long high, int& value) {
  char* end = nullptr;
  // strtol tells of a number too large for long through errno and does not clear it, so an old
  // error would otherwise count against this text.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// Unlike ParseInt, this writes value even when it returns false (0 for text without a number), so
// check the result before using it. No range is tested, and forms such as "1e3" pass.
bool ParseReal(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Hands back the exit status instead of ending the program, so callers in main and Show write
// return Fail(...).
int Fail(const std::string& message) {
  std::fprintf(stderr, "chimewell-hostfiles: %s\n", message.c_str());
  return 2;
}

// Every byte as its glyph: a caller's name can hold nothing the terminal obeys.
std::string Printable(const ShortString& s) {
  std::string utf8;
  // Unsigned, because bytes from 128 up could come out negative in a plain char and would then not
  // be the CP437 code.
  for (unsigned char c : s.Str()) platform::host::AppendCp437Utf8(c, utf8);
  return utf8;
}

// Takes dir as typed, since main calls this before it makes the path absolute or creates folders;
// --show therefore only reads.
int Show(const std::string& dir, int node) {
  DoorInfoRecord info;
  std::string error;
  if (!ReadRecordFile(dir + "/SXDOOR." + std::to_string(node), info.bytes, sizeof info.bytes, error))
    return Fail(error);
  namespace F = DoorInfoField;
  std::printf("userName         %s\n", Printable(info.String(F::userName)).c_str());
  std::printf("userInfo         %s\n", Printable(info.String(F::userInfo)).c_str());
  std::printf("conferenceAccess %s\n", Printable(info.String(F::conferenceAccess)).c_str());
  std::printf("securityLevel    %u\n", info.Byte(F::securityLevel));
  std::printf("secondsLeft      %d\n", info.Int32(F::secondsLeft));
  std::printf("uploads          %.0f (%d)\n", info.Real(F::uploadAmount), info.Int32(F::uploadCount));
  std::printf("downloads        %.0f (%d)\n", info.Real(F::downloadAmount), info.Int32(F::downloadCount));
  struct Flag {
    const char* name;
    size_t at;
  };
  const Flag flags[] = {{"chatStarted", F::chatStarted},   {"carrierLost", F::carrierLost},
                        {"statusFlagS", F::statusFlagS},   {"sysopAvailable", F::sysopAvailable},
                        {"statusLineOn", F::statusLineOn}, {"captureOn", F::captureOn},
                        {"statusFlagF", F::statusFlagF},   {"pagePending", F::pagePending},
                        {"localSession", F::localSession}};
  // Printed as the stored byte, not as yes or no, so a value other than 0 or 1 stays visible.
  for (const Flag& f : flags) std::printf("%-16s %u\n", f.name, info.Byte(f.at));
  std::printf("hostGraphicsMode %s\n", Printable(info.String(F::hostGraphicsMode)).c_str());
  std::printf("portBaud         %d\n", info.Int32(F::portBaud));
  return 0;
}

}  // namespace

// Works in three stages: read all the options, let a drop file overwrite the caller's fields, then
// settle the folder and write both records. As the drop file comes after the whole command line,
// its name or time wins wherever --name or --seconds stands.
int main(int argc, char** argv) {
  // Options write straight into s, so one that is not given keeps the initial value from
  // HostFileSettings.
  HostFileSettings s;
  int node = 1;
  bool show = false;
  std::string dir, doorDir, captureDir;
  // Flags of their own, because the values cannot tell: --door-dir "" stores an empty path and not
  // DIR, and --node 1 must beat the drop file's node although 1 is also the default.
  bool doorDirSet = false, captureDirSet = false, nodeSet = false;
  bool door32 = false, telnet = false;
  std::string dropPath;
  DropTimeUnit timeUnit = DropTimeUnit::Auto;
  DropFileCaller caller;
  std::string lineOverride, charset;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Makes sure n values follow argv[i] before they are read: with argc 4 and i 2 one value is
    // there, two are not. It exits itself, since a return would only leave the lambda.
    auto need = [&](int n) {
      if (i + n >= argc) {
        std::fprintf(stderr, "chimewell-hostfiles: %s needs %d value(s)\n", a.c_str(), n);
        std::exit(2);
      }
    };
    // Moves i on by one through the captured reference, so an option with several numbers calls it
    // once for each.
    auto integer = [&](long low, long high, int& out) {
      need(1);
      if (!ParseInt(argv[++i], low, high, out)) {
        std::fprintf(stderr, "chimewell-hostfiles: %s: '%s' is not a number from %ld to %ld\n", a.c_str(), argv[i],
                     low, high);
        std::exit(2);
      }
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      // Output is buffered, so a failed write may show only at the flush; the status is then 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (a == "--version") {
      std::printf("chimewell-hostfiles %s\n", platform::host::ChimewellVersion);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (a == "--show") {
      show = true;
    } else if (a == "--node") {
      integer(1, 255, node);
      nodeSet = true;
    } else if (a == "--time-in") {
      need(1);
      std::string unit = argv[++i];
      if (unit != "minutes" && unit != "seconds") return Fail("--time-in takes minutes or seconds");
      timeUnit = unit == "minutes" ? DropTimeUnit::Minutes : DropTimeUnit::Seconds;
    } else if (a == "--door32" || a == "--doorsys") {
      need(1);
      // dropPath doubles as the mark that a drop file was given, so --door32 and --doorsys exclude
      // each other, and either one given twice is refused.
      if (!dropPath.empty()) return Fail("only one drop file may be given");
      dropPath = argv[++i];
      door32 = a == "--door32";
    } else if (a == "--line") {
      need(1);
      lineOverride = argv[++i];
      // Refused because an empty lineOverride is how the code further down sees that --line was
      // not given.
      if (lineOverride.empty()) return Fail("--line needs a CHIMEWELL_COM1 value, e.g. stdio or fd:3");
    } else if (a == "--telnet") {
      telnet = true;
    } else if (a == "--charset") {
      need(1);
      charset = argv[++i];
      if (charset != "cp437" && charset != "utf8" && charset != "auto")
        return Fail("--charset takes cp437, utf8 or auto");
    } else if (a == "--door-dir") {
      need(1);
      doorDir = argv[++i];
      doorDirSet = true;
    } else if (a == "--capture-dir") {
      need(1);
      captureDir = argv[++i];
      captureDirSet = true;
    } else if (a == "--name") {
      need(1);
      s.userName = argv[++i];
    } else if (a == "--info") {
      need(1);
      s.userInfo = argv[++i];
    } else if (a == "--conferences") {
      need(1);
      s.conferenceAccess = argv[++i];
    } else if (a == "--security") {
      integer(0, 255, s.securityLevel);
    } else if (a == "--seconds") {
      // The lowest value is written as a difference because the minus sign is not part of a
      // literal: 2147483648 would come first, and that does not fit a 32-bit long.
      integer(-2147483647L - 1, 2147483647L, s.secondsLeft);
    } else if (a == "--uploads" || a == "--downloads") {
      need(2);
      double amount;
      int count;
      // Both values are looked at with i unmoved and stored only when both are good; i then steps
      // over the two together.
      if (!ParseReal(argv[i + 1], amount) || !ParseInt(argv[i + 2], -2147483647L - 1, 2147483647L, count))
        return Fail(a + " needs an amount and a count");
      (a == "--uploads" ? s.uploadAmount : s.downloadAmount) = amount;
      (a == "--uploads" ? s.uploadCount : s.downloadCount) = count;
      i += 2;
    } else if (a == "--ascii") {
      s.graphicsMode = "ASC";
    } else if (a == "--away") {
      s.sysopAvailable = false;
    } else if (a == "--no-status") {
      s.statusLineOn = false;
    } else if (a == "--capture") {
      s.captureOn = true;
    } else if (a == "--page-pending") {
      s.pagePending = true;
    } else if (a == "--flag-s") {
      s.statusFlagS = true;
    } else if (a == "--flag-f") {
      s.statusFlagF = true;
    } else if (a == "--remote") {
      s.localSession = false;
    } else if (a == "--com") {
      integer(0, 255, s.comPort);
    } else if (a == "--baud") {
      integer(-2147483647L - 1, 2147483647L, s.portBaud);
    } else if (a == "--irq") {
      integer(0, 255, s.irq);
    } else if (a == "--vector") {
      need(1);
      s.vector = argv[++i];
    } else if (a == "--base") {
      need(1);
      s.baseAddress = argv[++i];
    } else if (a == "--colours") {
      // Each call takes the next argument, so the order of these lines is the order FG BG ALERT on
      // the command line.
      integer(0, 255, s.statusForeground);
      integer(0, 255, s.statusBackground);
      integer(0, 255, s.statusAlertForeground);
    } else if (a == "--no-local-colour") {
      s.localAnsiNoColour = true;
    } else if (a == "--macro") {
      int k;
      // This moves i onto K, so the need(1) after it looks for TEXT. The range 1 to 20 matches the
      // 20 elements macros starts with, and keeps the index k - 1 within 0 to 19.
      integer(1, 20, k);
      need(1);
      s.macros[static_cast<size_t>(k - 1)] = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      // Stands after the known options, so whatever still begins with a dash is taken for a
      // mistyped option. A folder of such a name can be given as ./-name.
      Usage(stderr);
      return Fail("unknown option " + a);
    } else if (dir.empty()) {
      dir = a;
    } else {
      return Fail("only one directory may be given");
    }
  }
  if (dir.empty()) {
    Usage(stderr);
    return 2;
  }
  if (show) return Show(dir, node);
  const bool dropFile = !dropPath.empty();
  // These options shape the CHIMEWELL_COM1 line, which is printed only with a drop file; without
  // one they are refused rather than dropped silently.
  if (!dropFile && (telnet || !lineOverride.empty() || !charset.empty()))
    return Fail("--line, --telnet and --charset go with --door32 or --doorsys");
  if (dropFile) {
    std::string text, error;
    if (!LoadDropFile(dropPath, text, error)) return Fail(error);
    // The descriptor check looks at this very process, so for DOOR32.SYS the tool has to be
    // started with the BBS's descriptor still open. DOOR.SYS is read without such a check.
    bool read = door32 ? ReadDoor32(text, timeUnit, DescriptorIsOpen, caller, error) : ReadDoorSys(text, caller, error);
    if (!read) return Fail(dropPath + ": " + error);
    // For a remote caller this sets the port and its rate too, so --com and --baud give way as
    // well.
    ApplyDropFileCaller(caller, s);
    // --node comes first, then the file's node, then 1; a caller.node of 0 means the file named
    // none.
    if (!nodeSet && caller.node != 0) node = caller.node;
  }
  // The door is started from anywhere, so a relative DIR would point
  // elsewhere by then; and a DIR given for a new BBS may not exist yet.
  std::error_code ec;
  // Normalising works on the text alone, so the folder need not exist: bbs/../door given in /srv
  // becomes /srv/door. A trailing slash can remain, and the loop below strips it but leaves the
  // root "/" whole.
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) return Fail(dir + ": " + ec.message());
  dir = absolute.string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The door keeps 80 characters of SYSTEM, its separator included.
  if (dir.size() > 79) return Fail(dir + ": longer than the 79 characters the door keeps of its BBS directory");
  // A folder that already exists is no error here. Because the length is tested first, a DIR
  // refused as too long leaves no new folder behind.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(dir + ": " + ec.message());
  std::string line = caller.line;
  if (!lineOverride.empty()) {
    line = lineOverride;
    // --line means a remote caller even where the file says local, so the flag has to change with
    // it; otherwise SXDOOR.n would contradict the printed line.
    s.localSession = false;
  }
  // An empty line means local and must stay empty, so nothing is added to it. Otherwise the parts
  // follow in this order: fd:5 becomes fd:5,telnet,charset=utf8.
  if (telnet && !line.empty()) line += ",telnet";
  if (!charset.empty() && !line.empty()) line += ",charset=" + charset;
  // Only DIR is made absolute; paths from --door-dir and --capture-dir are stored as typed, as
  // they may be DOS paths that mean nothing on the host.
  s.doorDirectory = doorDirSet ? doorDir : dir;
  s.captureDirectory = captureDirSet ? captureDir : dir;
  HostConfigRecord config;
  DoorInfoRecord info;
  BuildHostConfig(s, config);
  BuildDoorInfo(s, info);
  std::string error;
  std::string n = std::to_string(node);
  // Both files go to DIR itself, even when --door-dir names another place. The second is not tried
  // once the first has failed, and error then tells of that one.
  if (!WriteRecordFile(dir + "/CONFIG." + n, config.bytes, sizeof config.bytes, error) ||
      !WriteRecordFile(dir + "/SXDOOR." + n, info.bytes, sizeof info.bytes, error))
    return Fail(error);
  // With a drop file the output is the line alone, for a wrapper to pass on.
  if (dropFile)
    std::printf("%s\n", line.c_str());
  else
    std::printf("wrote %s/CONFIG.%s and %s/SXDOOR.%s\n", dir.c_str(), n.c_str(), dir.c_str(), n.c_str());
  return 0;
}
