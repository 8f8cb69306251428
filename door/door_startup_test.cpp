/*
 * Checks the door's start-up and shutdown on a simulated machine with a BBS directory of its own.
 * A test fills the records of a SimBbs, writes them out for a node and starts the machine, and
 * only then sets what the machine itself holds, such as the cursor or the modem lines. RunDoor
 * gives the program's exit code; RunDoorStartupOnly and RunUntilHalt give -1 when the code
 * returned without halting, else the exit code. Results are read from screen rows, the reported
 * text, the files on disk and the door's globals. Those globals outlast a run, so tests that set
 * ChatActive or open the capture file tidy up themselves.
 */
#include "door/door_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "door/key_poll.h"
#include "door/session_time.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/node_status.h"
#include "platform/pc/cpu.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart_model.h"
#include "platform/pc/uart_registers.h"
#include "platform/pc/video.h"
#include "platform/sim/scripted_line.h"
#include "serial/port_core.h"
#include "serial/uart.h"
#include "serial/uart_interrupts.h"
#include "support/sim_door.h"

using platform::sim::ReportedText;
using platform::sim::ScreenRowText;

namespace {

// Screen rows come padded with blanks to the full width. Text that ends in a blank would lose it
// here, but the messages compared all end in another character.
std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

const std::string Hyphens(75, '-');

// Runs the program with the arguments and environment given, on a BBS with
// host files for node 1.
int RunWith(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // The order matters: the machine carries the arguments and environment the program reads, and
  // the door's globals are reset so that nothing of an earlier case shows in this one.
  platform::sim::SimOptions options;
  options.arguments = std::move(args);
  options.environment = std::move(env);
  platform::sim::StartSimMachine(options);
  ResetDoorRuntime();
  return RunDoor();
}

}  // namespace

// The node number must be 1 to 255, the nonzero range of the uint8_t NodeNumber; 0 and 256 are the
// first values outside it. Trailing letters, as in "12x", spoil the whole argument rather than
// being cut off. These failures are messages to the sysop, not error codes, hence exit code 0.
TEST(DoorStartupFailures, ShowTheFramedScreenAndExitZero) {
  SimBbs bbs;
  bbs.Write(1);
  struct Case {
    std::vector<std::string> args;
    bool withSystem;
    std::string message;
  } cases[] = {
      {{}, true, "Usage  : chimewell <Node Number>"},
      {{"0"}, true, "\xFE Invalid Node Number!"},
      {{"256"}, true, "\xFE Invalid Node Number!"},
      {{"abc"}, true, "\xFE Invalid Node Number!"},
      {{"12x"}, true, "\xFE Invalid Node Number!"},
      {{"-1"}, true, "\xFE Invalid Node Number!"},
      {{"1"}, false, "\xFE You Must have enviroment SYSTEM set to point to your bbs path!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::map<std::string, std::string> env;
    // The argument cases have SYSTEM set and the last case has a good node number, so each case
    // has one fault only and its message cannot come from another.
    if (c.withSystem) env["SYSTEM"] = bbs.dir;
    EXPECT_EQ(RunWith(c.args, env), 0);
    EXPECT_EQ(Trimmed(ScreenRowText(1)), "Chimewell 1.0b - Sysop Pager Door");
    EXPECT_EQ(Trimmed(ScreenRowText(2)), Hyphens);
    EXPECT_EQ(Trimmed(ScreenRowText(3)), c.message);
    // The screen alone is not enough: the same message must also reach the text reported outside
    // the simulated screen.
    EXPECT_NE(ReportedText().find(c.message), std::string::npos);
  }
  // Reads the screen left by the last case, the one without SYSTEM, whose message has a second
  // line. A case added after it would break this check.
  EXPECT_EQ(Trimmed(ScreenRowText(4)), "\xFE Example: SET SYSTEM=C:\\BBS\\");
}

// Every setting the machine reads follows one rule: a malformed value stops
// start-up framed like the other failures, quoting the value and listing the
// allowed forms, exit code 0, and SXDOOR.n is left as the BBS wrote it. A good
// value lets start-up go on to its next failure, the usage text.
TEST(DoorStartupFailures, MalformedSettingsStopStartUpQuotingTheValue) {
  SimBbs bbs;
  bbs.Write(1);
  const std::string infoBefore = bbs.ReadFile("SXDOOR.1");
  const std::string adapterForms = "\xFE Allowed: vga, mcga, ega, ega-mono, cga, mda";
  const std::string heapForms = "\xFE Allowed: a number of bytes from 0 to 67108864";
  // The heap limit is tested on both sides: 67108864 passes, 67108865 does not. Quoting alters two
  // kinds of value: a line break is shown as "?", so it cannot split the message, and 70
  // characters are cut to 60 with "..." after them.
  struct Case {
    const char* name;
    std::string value;
    std::string shown;    // row 3; "" for a good value
    std::string allowed;  // row 4
  } cases[] = {
      {"CHIMEWELL_ADAPTER", "vga", "", ""},
      {"CHIMEWELL_ADAPTER", "ega-mono", "", ""},
      {"CHIMEWELL_ADAPTER", "", "", ""},
      {"CHIMEWELL_ADAPTER", "VGA", "\xFE Malformed setting CHIMEWELL_ADAPTER=\"VGA\"", adapterForms},
      {"CHIMEWELL_ADAPTER", "herc", "\xFE Malformed setting CHIMEWELL_ADAPTER=\"herc\"", adapterForms},
      {"CHIMEWELL_ADAPTER", "vga ", "\xFE Malformed setting CHIMEWELL_ADAPTER=\"vga \"", adapterForms},
      {"CHIMEWELL_ADAPTER", "ega\nmono", "\xFE Malformed setting CHIMEWELL_ADAPTER=\"ega?mono\"", adapterForms},
      {"CHIMEWELL_HEAP_BYTES", "0", "", ""},
      {"CHIMEWELL_HEAP_BYTES", "67108864", "", ""},
      {"CHIMEWELL_HEAP_BYTES", "12k", "\xFE Malformed setting CHIMEWELL_HEAP_BYTES=\"12k\"", heapForms},
      {"CHIMEWELL_HEAP_BYTES", "67108865", "\xFE Malformed setting CHIMEWELL_HEAP_BYTES=\"67108865\"", heapForms},
      {"CHIMEWELL_HEAP_BYTES", "-5", "\xFE Malformed setting CHIMEWELL_HEAP_BYTES=\"-5\"", heapForms},
      {"CHIMEWELL_HEAP_BYTES", " 4096", "\xFE Malformed setting CHIMEWELL_HEAP_BYTES=\" 4096\"", heapForms},
      {"CHIMEWELL_HEAP_BYTES", std::string(70, '9'),
       "\xFE Malformed setting CHIMEWELL_HEAP_BYTES=\"" + std::string(60, '9') + "...\"", heapForms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // A good value is run without a node number, so that the usage text proves start-up got past
    // the setting. A malformed one is run with node 1 and complete host files, which leaves the
    // setting as the only reason to stop.
    const bool good = c.shown.empty();
    EXPECT_EQ(RunWith(good ? std::vector<std::string>{} : std::vector<std::string>{"1"},
                      {{"SYSTEM", bbs.dir}, {c.name, c.value}}),
              0);
    EXPECT_EQ(Trimmed(ScreenRowText(1)), "Chimewell 1.0b - Sysop Pager Door");
    EXPECT_EQ(Trimmed(ScreenRowText(2)), Hyphens);
    if (good) {
      EXPECT_EQ(Trimmed(ScreenRowText(3)), "Usage  : chimewell <Node Number>");
      continue;
    }
    // The long value wraps onto a second row of the console.
    std::string screen = Trimmed(ScreenRowText(3));
    // Joins rows until the message is complete, leaving row at the line after it. The 70-digit
    // case is 106 characters: 80 on row 3 and 26 on row 4, so the allowed forms are looked for on
    // row 5. For the short messages the loop does not run and they are on row 4. The bound of 6
    // ends the loop when the text is missing.
    int row = 4;
    while (screen.size() < c.shown.size() && row < 6) screen += Trimmed(ScreenRowText(row++));
    EXPECT_EQ(screen, c.shown);
    EXPECT_EQ(Trimmed(ScreenRowText(row)), c.allowed);
    // The report has the message unwrapped, so it is searched for in one piece with its two lines
    // together.
    EXPECT_NE(ReportedText().find(c.shown + "\r\n" + c.allowed + "\n"), std::string::npos) << ReportedText();
    EXPECT_EQ(bbs.ReadFile("SXDOOR.1"), infoBefore);
  }
}

// Start-up reads CONFIG.n first and learns the door directory from it, so the two files can be
// missing one after the other, each with its own path in the message.
TEST(DoorStartupFailures, MissingHostFilesNameTheUpperCasePath) {
  SimBbs bbs;
  std::string lower = bbs.dir + "/nodes";
  std::filesystem::create_directory(lower);
  // SYSTEM in lower case, without its trailing separator: CONFIG.3 is absent.
  EXPECT_EQ(RunWith({"3"}, {{"SYSTEM", lower}}), 0);
  std::string upper = lower;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 7Fh can have.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Trimmed(ScreenRowText(3)), "\xFE File Not Found: " + upper + "\\CONFIG.3");

  // A DOS-style SYSTEM: C:\BBS and C:\BBS\ both lead to C:\BBS\CONFIG.3.
  for (std::string system : {"C:\\bbs", "C:\\bbs\\"}) {
    // CHIMEWELL_DRIVE_C supplies a host directory for the drive, yet the message must keep the DOS
    // spelling the sysop knows.
    EXPECT_EQ(RunWith({"3"}, {{"SYSTEM", system}, {"CHIMEWELL_DRIVE_C", lower}}), 0);
    EXPECT_EQ(Trimmed(ScreenRowText(3)), "\xFE File Not Found: C:\\BBS\\CONFIG.3") << system;
  }

  // CONFIG.n present, SXDOOR.n not: the door directory path of CONFIG.n.
  bbs.config.SetString(HostConfigField::doorDirectory, bbs.dir + "/doors", 80);
  // CONFIG.3 can now be read, but its door directory leads to a place without SXDOOR.3, so the
  // failure moves on to the second file.
  bbs.Write(3);
  EXPECT_EQ(RunWith({"3"}, {{"SYSTEM", bbs.dir}}), 0);
  std::string doorsUpper = bbs.dir + "/DOORS";
  for (char& ch : doorsUpper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Trimmed(ScreenRowText(3)), "\xFE File Not Found: " + doorsUpper + "\\SXDOOR.3");
}

// Each file is cut one byte below its record size, 10000 to 9999 and 1453 to 1452, the smallest
// shortage there is. A partly filled record must end the run instead of being used.
TEST(DoorStartupFailures, ShortHostFilesAreReadErrors) {
  for (const char* which : {"CONFIG.1", "SXDOOR.1"}) {
    SCOPED_TRACE(which);
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::localSession, false);  // a port would be opened
    bbs.Write(1);
    std::filesystem::resize_file(bbs.dir + "/" + which, std::string(which) == "CONFIG.1" ? 9999 : 1452);
    std::string before = bbs.ReadFile("SXDOOR.1");
    StartSimDoor(bbs);
    // Unlike the framed failures, an I/O error ends with its own number as the exit code, so the
    // BBS can tell the two apart.
    EXPECT_EQ(RunDoor(), 100);
    EXPECT_NE(ReportedText().find("I/O error 100"), std::string::npos);
    EXPECT_EQ(bbs.ReadFile("SXDOOR.1"), before);  // no shutdown, nothing written
    // This session is remote and the machine has no UART, so a port message would show that
    // start-up went on to the port after the failed read.
    EXPECT_EQ(ReportedText().find("Failed to open port"), std::string::npos);
  }
}

TEST(DoorStartupFailures, ReadOnlyDoorFileIsRefusedAsAccessDeniedBeforeAnythingIsWritten) {
  SimBbs bbs;
  // With capture on, start-up would create SXCAP1.CAP. Its absence below shows that the refusal
  // comes before that step.
  bbs.info.SetFlag(DoorInfoField::captureOn, true);
  bbs.Write(1);
  const std::string path = bbs.dir + "/SXDOOR.1";
  ::chmod(path.c_str(), 0444);
  std::string before = bbs.ReadFile("SXDOOR.1");
  StartSimDoor(bbs);
  EXPECT_EQ(RunDoor(), 5);
  EXPECT_NE(ReportedText().find("I/O error 5 (File access denied) on open: " + bbs.dir + "\\SXDOOR.1"), std::string::npos)
      << ReportedText();
  EXPECT_EQ(bbs.ReadFile("SXDOOR.1"), before);
  EXPECT_FALSE(bbs.Exists("SXCAP1.CAP"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions, which must still be
  // read-only: the door may not loosen them to get its way.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(DoorStartupFailures, RemoteSessionWithNoUartAtThePortReportsThePortCode) {
  SimBbs bbs;
  bbs.info.SetFlag(DoorInfoField::localSession, false);
  bbs.Write(1);
  std::string before = bbs.ReadFile("SXDOOR.1");
  StartSimDoor(bbs);
  // Written after StartSimDoor, so that it stands on the new machine's screen as output from
  // before the door. The port message must follow it on the next row.
  platform::WriteText("left by the BBS\r\n");
  EXPECT_EQ(RunDoor(), 0);
  EXPECT_NE(ReportedText().find("\xFE Failed to open port: 8906"), std::string::npos);
  EXPECT_EQ(Trimmed(ScreenRowText(1)), "left by the BBS");  // not cleared, no banner
  EXPECT_EQ(Trimmed(ScreenRowText(2)), "\xFE Failed to open port: 8906");
  EXPECT_EQ(bbs.ReadFile("SXDOOR.1"), before);
}

// The port of a remote session through the serial layer: the UARTs wired
// into the machine, CONFIG.1 saying where the door finds its own.
TEST(DoorStartupPort, OpenFailuresShowTheCodeAndEndTheDoor) {
  struct Case {
    const char* name;
    // 0 wires no UART into the machine at all.
    uint16_t wiredBase;        // where the UART is
    std::string configBase;    // what CONFIG.1 says ("" the standard address)
    // The two rings take 2 x DoorRingSize = 2000 bytes, so a heap of 1500 cannot hold both and the
    // open fails on memory although the UART is in place.
    const char* heapBytes;     // CHIMEWELL_HEAP_BYTES, "" the default
    const char* message;
  } cases[] = {
      {"UART elsewhere than CONFIG.1 says", 0x3F8, "$2E8", "", "\xFE Failed to open port: 8906"},
      {"no UART at all", 0, "", "", "\xFE Failed to open port: 8906"},
      {"heap too small for the rings", 0x3F8, "", "1500", "\xFE Failed to open port: 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::localSession, false);
    bbs.config.SetString(HostConfigField::baseAddressOverride, c.configBase, 6);
    bbs.Write(1);
    std::string before = bbs.ReadFile("SXDOOR.1");
    platform::sim::ScriptedLine line;
    platform::sim::SimOptions options;
    if (c.wiredBase != 0) {
      // Starts from COM1's usual wiring and sets only the address, so a mismatch with CONFIG.1 is
      // one of address alone.
      platform::UartWiring wiring = platform::StandardUartWiring(1);
      wiring.base = c.wiredBase;
      wiring.line = &line;
      options.uarts.push_back(wiring);
    }
    if (*c.heapBytes != 0) options.environment["CHIMEWELL_HEAP_BYTES"] = c.heapBytes;
    StartSimDoor(bbs, 1, options);
    platform::HeapStartup();  // the heap of this run, as the program starts with it
    // Measured after HeapStartup, so that the count belongs to the heap size of this case. If the
    // open kept a ring it had already obtained, the comparison after the run would come out short.
    size_t heapFree = platform::HeapFreeBytes();
    EXPECT_EQ(RunDoor(), 0);
    EXPECT_NE(ReportedText().find(c.message), std::string::npos) << ReportedText();
    EXPECT_EQ(Trimmed(ScreenRowText(1)), c.message);
    EXPECT_EQ(bbs.ReadFile("SXDOOR.1"), before);  // no shutdown
    EXPECT_EQ(platform::HeapFreeBytes(), heapFree);  // nothing kept of a port half made
    EXPECT_EQ(PortList[1], nullptr);
    // 0Ch is the vector of IRQ 4, COM1's usual line. A handler left there after the program ended
    // would be called into memory no longer its own.
    EXPECT_EQ(platform::GetVector(0x0C), nullptr);
    // Returns to the default size so that the 1500-byte heap does not carry over into later cases.
    platform::HeapReset(platform::DefaultHeapBytes);
  }
}

TEST(DoorStartupPort, AnIrqOrVectorThatMissesTheUartIsNamed) {
  // The port listened where CONFIG.1 (or COM3's and COM4's address set) said
  // while the UART's interrupts arrived elsewhere: the caller got the logo
  // and then nothing. Start-up now stops, saying what would meet them.
  struct Case {
    const char* name;
    uint8_t com;
    // On a PC, IRQ 0 to 7 arrive at vectors 08h to 0Fh and IRQ 8 to 15 at 70h to 77h. So IRQ 5 is
    // 08h + 5 = 0Dh, and IRQ 10 is 70h + 2 = 72h; the vectors in the messages follow from this.
    uint8_t wiredIrq;
    // 0 leaves the IRQ that goes with the COM number, as for COM2, which then has IRQ 3.
    uint8_t configIrq;
    // Number text as in CONFIG.n: "11" is decimal and means 0Bh, while "$0D" is hexadecimal. For
    // COM3 the text does not help: the message shows IRQ 4 and vector 0Ch in spite of the IRQ 5
    // and "$0D" given.
    const char* configVector;  // "" the table's
    const char* lines;         // "" none: the port opens
  } cases[] = {
      {"IRQ 10 with the default vector", 1, 10, 10, "",
       "\xFE Failed to open port: COM1's UART interrupts on IRQ 10, vector 72h\n"
       "\xFE CONFIG.1 gives IRQ 10, vector 0Ch; IRQ 10 with vector 72h would meet it\n"},
      {"a UART wired to another IRQ", 2, 5, 0, "",
       "\xFE Failed to open port: COM2's UART interrupts on IRQ 5, vector 0Dh\n"
       "\xFE CONFIG.1 gives IRQ 3, vector 0Bh; IRQ 5 with vector 0Dh would meet it\n"},
      {"the right IRQ, a vector of another", 1, 4, 0, "11",
       "\xFE Failed to open port: COM1's UART interrupts on IRQ 4, vector 0Ch\n"
       "\xFE CONFIG.1 gives IRQ 4, vector 0Bh; IRQ 4 with vector 0Ch would meet it\n"},
      {"COM3 wired off its address set", 3, 5, 5, "$0D",
       "\xFE Failed to open port: COM3's UART interrupts on IRQ 5, vector 0Dh\n"
       "\xFE COM3 takes IRQ 4, vector 0Ch from the machine's address set: wire its UART there\n"},
      {"IRQ 10 with its vector", 1, 10, 10, "$72", ""},
      {"the standard IRQ and vector", 2, 3, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::localSession, false);
    bbs.config.SetByte(HostConfigField::comPortNumber, c.com);
    bbs.config.SetByte(HostConfigField::irqOverride, c.configIrq);
    bbs.config.SetString(HostConfigField::vectorOverride, c.configVector, 3);
    bbs.Write(1);
    std::string before = bbs.ReadFile("SXDOOR.1");
    platform::sim::ScriptedLine line;
    platform::sim::SimOptions options;
    platform::UartWiring wiring = platform::StandardUartWiring(c.com);
    // Only the IRQ is changed. The UART stays at its standard address, so the door finds it and
    // the interrupt is the one thing that can fail.
    wiring.irq = c.wiredIrq;
    wiring.line = &line;
    options.uarts.push_back(wiring);
    StartSimDoor(bbs, 1, options);
    if (*c.lines == 0) {
      ASSERT_EQ(RunDoorStartupOnly(), -1) << ReportedText();
      ASSERT_NE(SessionPort, nullptr);
      // The port is open here, so the shutdown closes it before the next case builds a machine of
      // its own.
      EXPECT_EQ(platform::sim::RunUntilHalt([] { DoorShutdown(); }), -1);
      continue;
    }
    EXPECT_EQ(RunDoor(), 0);
    // Compares the whole report, not a part of it: these two lines and nothing else may be said.
    EXPECT_EQ(ReportedText(), c.lines);
    EXPECT_EQ(bbs.ReadFile("SXDOOR.1"), before);  // no shutdown
    EXPECT_EQ(PortList[1], nullptr) << "the port is closed again";
  }
}

TEST(DoorStartupPort, ARemoteStartOpensThePortAtTheCallersRateWithDtrAndRtsUp) {
  struct Case {
    int32_t portBaud;
    // The divisor is 115200 divided by the rate: 115200 / 2400 = 48 and 115200 / 19200 = 6. A rate
    // of 200000 is above what the UART can do, and the 3 expected for it is again 115200 / 38400,
    // the rate left by the BBS.
    uint16_t divisor;  // 0: the rate the BBS left (the wiring's 38400)
  } cases[] = {{2400, 48}, {19200, 6}, {0, 3}, {200000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portBaud);
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::localSession, false);
    bbs.info.SetInt32(DoorInfoField::portBaud, c.portBaud);
    // COM2 at an address and IRQ of the second controller, as CONFIG.1 says.
    bbs.config.SetByte(HostConfigField::comPortNumber, 2);
    // The "$" is required: without it "2E0" would be read as decimal, fail at the E and count as
    // no number.
    bbs.config.SetString(HostConfigField::baseAddressOverride, "$2E0", 6);
    bbs.config.SetByte(HostConfigField::irqOverride, 11);
    bbs.config.SetString(HostConfigField::vectorOverride, "$73", 3);
    bbs.Write(1);
    platform::sim::ScriptedLine line;
    platform::sim::SimOptions options;
    platform::UartWiring wiring = platform::StandardUartWiring(2);
    wiring.base = 0x2E0;
    wiring.irq = 11;
    wiring.line = &line;
    options.uarts.push_back(wiring);
    StartSimDoor(bbs, 1, options);
    platform::PortOut(0x2E0 + uart::Mcr, 0);  // DTR and RTS down: the door must raise them
    // Makes sure the lines really are down, or the checks after start-up would pass without the
    // door having raised them.
    ASSERT_FALSE(line.LastControl().dtr || line.LastControl().rts);
    ASSERT_EQ(RunDoorStartupOnly(), -1);
    ASSERT_NE(SessionPort, nullptr);
    EXPECT_EQ(SessionPort->baseAddress, 0x2E0);
    // IRQ 11 comes through the second interrupt controller, which needs its own end-of-interrupt,
    // so the port must be marked for it.
    EXPECT_NE(SessionPort->options & PortOptionSlavePic, 0);
    // With either option set, closing the port could disturb the line, and the caller has to
    // remain connected when the door hands back to the BBS.
    EXPECT_EQ(SessionPort->options & (PortOptionRestoreOnClose | PortOptionDropLinesOnClose), 0);
    // IRQ 11 is the fourth line of the second controller: 70h + 3 = 73h.
    EXPECT_EQ(platform::GetVector(0x73), InterruptEntry1);
    EXPECT_EQ(line.LastFormat().divisor, c.divisor);
    EXPECT_EQ(line.LastFormat().dataBits, 8);
    EXPECT_EQ(line.LastFormat().parity, 0);
    EXPECT_EQ(line.LastFormat().stopBits, 1);
    EXPECT_TRUE(line.LastControl().dtr);
    EXPECT_TRUE(line.LastControl().rts);
    // On a PC, OUT2 connects the UART's interrupt to the bus. Without it the port would open but
    // no interrupt would arrive.
    EXPECT_TRUE(line.LastControl().out2);
    // The shutdown drains and closes, leaving the caller on line.
    EXPECT_EQ(platform::sim::RunUntilHalt([] { DoorShutdown(); }), -1);
    EXPECT_EQ(SessionPort, nullptr);
    EXPECT_EQ(platform::GetVector(0x73), nullptr);
    EXPECT_TRUE(line.LastControl().dtr);
    EXPECT_TRUE(line.LastControl().rts);
    // Only OUT2 goes down at the close, which cuts off interrupts once the handler is gone. DTR
    // stays up because many modems hang up when it drops.
    EXPECT_FALSE(line.LastControl().out2);
  }
}

TEST(DoorStartupFailures, ComPortOutsideOneToEightIsRefusedBeforeAnyPortCall) {
  SimBbs bbs;
  bbs.info.SetFlag(DoorInfoField::localSession, false);
  bbs.config.SetByte(HostConfigField::comPortNumber, 9);
  bbs.Write(1);
  StartSimDoor(bbs);
  EXPECT_EQ(RunDoor(), 0);
  // The message names the COM port where the other failures give a code from the serial layer,
  // which shows that layer was not asked.
  EXPECT_NE(ReportedText().find("\xFE Failed to open port: COM9"), std::string::npos);
}

// Uses 255, the largest node number, which also gives the longest names: SXCAP255 fills the eight
// characters of a DOS file name exactly.
TEST(DoorStartup, NodeNumberNamesTheFiles) {
  SimBbs bbs;
  bbs.info.SetFlag(DoorInfoField::captureOn, true);
  bbs.Write(255);
  ASSERT_TRUE(StartDoorOnly(bbs, 255));
  EXPECT_EQ(NodeNumber, 255);
  EXPECT_EQ(HostConfigPath(), bbs.dir + "\\CONFIG.255");
  EXPECT_EQ(DoorInfoPath(), bbs.dir + "\\SXDOOR.255");
  EXPECT_EQ(CapturePath(), bbs.dir + "\\SXCAP255.CAP");
  EXPECT_TRUE(bbs.Exists("SXCAP255.CAP"));
  // CaptureFile is a single global, so it has to be closed before the second start-up opens
  // another file with it.
  CloseCaptureFile();

  // A second run in the same process with another node: the paths are built on each call, so
  // nothing of node 255 may remain in them.
  bbs.Write(1);
  ASSERT_TRUE(StartDoorOnly(bbs, 1));
  EXPECT_EQ(DoorInfoPath(), bbs.dir + "\\SXDOOR.1");
  EXPECT_EQ(CapturePath(), bbs.dir + "\\SXCAP1.CAP");
  CloseCaptureFile();
}

TEST(DoorStartup, ServesTheNodeWithTheDoorsLiveState) {
  SimBbs bbs;
  bbs.info.SetString(DoorInfoField::userName, "Jane Caller", 35);
  bbs.info.SetFlag(DoorInfoField::pagePending, true);
  bbs.Write(7);
  ASSERT_TRUE(StartDoorOnly(bbs, 7));
  EXPECT_EQ(platform::sim::ServedNode(), 7);
  // Start-up registers a function rather than a finished status; calling it fills in the values of
  // that moment.
  platform::NodeStatusReader reader = platform::CurrentNodeStatusReader();
  ASSERT_NE(reader, nullptr);
  platform::NodeStatus status;
  reader(status);
  EXPECT_EQ(status.node, 7);
  EXPECT_EQ(status.caller, "Jane Caller");
  EXPECT_FALSE(status.remote);
  EXPECT_FALSE(status.chat);
  EXPECT_TRUE(status.pagePending);
  EXPECT_EQ(status.secondsLeft, 3600);
  // Read when asked, not at start-up: later changes show.
  platform::sim::AdvanceMs(61000);
  ChatActive = true;
  DoorInfo.SetFlag(DoorInfoField::pagePending, false);
  reader(status);
  // Time is counted in clock ticks and turned into seconds, so the result may be off by one.
  EXPECT_NEAR(status.secondsLeft, 3600 - 61, 1);
  EXPECT_TRUE(status.chat);
  EXPECT_FALSE(status.pagePending);
  // ChatActive is a global and would otherwise still be on for the tests that follow.
  ChatActive = false;
}

TEST(DoorStartup, AFailedStartServesNoNode) {
  SimBbs bbs;
  StartSimDoor(bbs, 3);  // no host files written
  // 0 is the exit code of a start-up that halted; a completed one would give -1. The node may be
  // served only once start-up can no longer fail for want of its files.
  EXPECT_EQ(RunDoorStartupOnly(), 0);
  EXPECT_EQ(platform::sim::ServedNode(), 0);
}

TEST(DoorStartup, CaptureAppendsToAnExistingFile) {
  SimBbs bbs;
  bbs.info.SetFlag(DoorInfoField::captureOn, true);
  bbs.Write(1);
  { std::ofstream(bbs.dir + "/SXCAP1.CAP") << "old text"; }
  ASSERT_TRUE(StartDoorOnly(bbs));
  // The 4 is the length of "+new"; 0 means the write succeeded. The close comes before the file is
  // read back, so that nothing is still waiting in a buffer.
  ASSERT_EQ(platform::WriteText(CaptureFile, "+new", 4), 0);
  CloseCaptureFile();
  EXPECT_EQ(bbs.Capture(), "old text+new");
}

TEST(DoorStartup, ReadOnlyConfigWorks) {
  SimBbs bbs;
  bbs.Write(1);
  ::chmod((bbs.dir + "/CONFIG.1").c_str(), 0444);
  // A read-only SXDOOR.n is refused because shutdown rewrites it. CONFIG.n is only read, so the
  // same permissions must not stop the door.
  EXPECT_TRUE(StartDoorOnly(bbs));
  EXPECT_EQ(HostConfig.String(HostConfigField::doorDirectory), bbs.dir);
}

TEST(DoorStartup, GraphicsModeIsAnsOnlyForExactlyAns) {
  struct Case {
    const char* host;
    const char* mode;
  } cases[] = {{"ANS", "ANS"}, {"ans", "ASC"}, {"AN", "ASC"}, {"ASC", "ASC"}};
  for (const Case& c : cases) {
    SimBbs bbs;
    bbs.info.SetString(DoorInfoField::hostGraphicsMode, c.host, 3);
    bbs.Write(1);
    ASSERT_TRUE(StartDoorOnly(bbs));
    EXPECT_EQ(GraphicsMode, c.mode) << c.host;
    // The mode the door works with is kept in GraphicsMode. The host's own text stays in the
    // record, since the record is written back at shutdown and must not change there.
    EXPECT_EQ(DoorInfo.String(DoorInfoField::hostGraphicsMode), c.host);
  }
}

// With the status line on, the window starts below the two-row panel, at row 3. A cursor already
// below the panel stays, and one inside it, as at column 7 of row 2, moves to column 1 of row 3.
// With it off, coded output goes on at the old position while the cursor itself goes to column 1,
// so the two positions are checked apart.
TEST(DoorStartup, WindowAndCursorFollowTheStatusLine) {
  struct Case {
    bool statusLine;
    int column, row;          // cursor at start, screen position
    int windowTop;
    int endColumn, endRow;    // cursor after start-up, screen position
    int localCol, localRow;   // where coded output goes on
  } cases[] = {
      {true, 5, 10, 3, 5, 10, 5, 10},
      {true, 1, 1, 3, 1, 3, 1, 3},
      {true, 7, 2, 3, 1, 3, 1, 3},
      {false, 5, 10, 1, 1, 10, 5, 10},
      {false, 5, 1, 1, 1, 2, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.statusLine << " cursor " << c.column << "," << c.row);
    SimBbs bbs;
    bbs.info.SetFlag(DoorInfoField::statusLineOn, c.statusLine);
    bbs.Write(1);
    StartSimDoor(bbs);
    // Has to come between the start of the machine and the door's start-up, which takes the cursor
    // as it finds it.
    platform::MoveCursor(c.column, c.row);
    ASSERT_EQ(RunDoorStartupOnly(), -1);
    EXPECT_EQ(platform::WindowTop(), c.windowTop);
    EXPECT_EQ(platform::WindowBottomRow(), 25);
    EXPECT_EQ(WindowBottom, 25);
    // The video state counts columns and rows from 0, the cases from 1.
    EXPECT_EQ(platform::Video().cursorColumn + 1, c.endColumn);
    EXPECT_EQ(platform::Video().cursorRow + 1, c.endRow);
    EXPECT_EQ(LocalCol, c.localCol);
    EXPECT_EQ(LocalRow, c.localRow);
  }
}

// The filled bytes start at 1118, directly after portBaud's four bytes at 1114, and run to the end
// of the record.
TEST(DoorShutdown, RewritesOnlyTheTimeLeft) {
  SimBbs bbs;
  // Reserved bytes carry something, so a rewrite that lost them would show.
  for (size_t i = 1118; i < 1453; ++i) bbs.info.SetByte(i, static_cast<uint8_t>(i));
  bbs.info.SetInt32(DoorInfoField::secondsLeft, 3600);
  bbs.Write(1);
  std::string before = bbs.ReadFile("SXDOOR.1");
  ASSERT_TRUE(StartDoorOnly(bbs));
  platform::sim::AdvanceMs(61 * 1000);
  // Worked out with the door's own ElapsedSeconds just before the shutdown, so both sides round
  // ticks to seconds alike.
  const int32_t expected = 3600 - ElapsedSeconds(SessionStartTick);
  EXPECT_EQ(platform::sim::RunUntilHalt([] { DoorShutdown(); }), -1);
  std::string after = bbs.ReadFile("SXDOOR.1");
  ASSERT_EQ(after.size(), 1453u);
  // Bytes 368 to 371 are the four bytes of secondsLeft, the only ones allowed to differ.
  for (size_t i = 0; i < 1453; ++i)
    if (i < 368 || i > 371) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  DoorInfoRecord written = bbs.ReadDoorInfo();
  EXPECT_EQ(written.Int32(DoorInfoField::secondsLeft), expected);
  // A bound that does not depend on the exact rounding: no more than the 61 seconds that passed
  // may be taken from the caller.
  EXPECT_GE(expected, 3600 - 61);
}

TEST(DoorShutdown, ReplacesTheFileWholeKeepingItsPermissions) {
  SimBbs bbs;
  bbs.Write(1);
  std::string path = bbs.dir + "/SXDOOR.1";
  ::chmod(path.c_str(), 0640);
  struct stat before;
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(StartDoorOnly(bbs));
  EXPECT_EQ(platform::sim::RunUntilHalt([] { DoorShutdown(); }), -1);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The file is a new one, so its permissions have to be carried over; 0640 would show a fall back
  // to some default mode.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // A new file renamed over the old: a reader holding the old one keeps it whole.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 1453);
  // No sibling is left behind.
  int entries = 0;
  // Counts names that begin with a dot, the form a leftover temporary file would have. The
  // iterator leaves out "." and "..", so a clean directory gives 0.
  for (auto& e : std::filesystem::directory_iterator(bbs.dir)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0);
}

TEST(DoorShutdown, FailedRewriteEndsThroughTheIoErrorExit) {
  SimBbs bbs;
  bbs.Write(1);
  ASSERT_TRUE(StartDoorOnly(bbs));
  // Changed in memory after a good start-up. DoorInfoPath reads the directory anew on each call,
  // so the rewrite now aims at a directory that does not exist and ends with DOS error 3, path not
  // found.
  HostConfig.SetString(HostConfigField::doorDirectory, bbs.dir + "/gone", 80);
  EXPECT_EQ(platform::sim::RunUntilHalt([] { DoorShutdown(); }), 3);
  EXPECT_NE(ReportedText().find("I/O error 3"), std::string::npos);
}

// Renaming over a file needs write permission on the directory, not on the file, so the
// replacement alone would succeed here. The refusal therefore depends on a check of the file's own
// permissions.
TEST(DoorShutdown, DoorFileMadeReadOnlyDuringTheRunIsRefusedNotReplaced) {
  SimBbs bbs;
  bbs.Write(1);
  ASSERT_TRUE(StartDoorOnly(bbs));
  const std::string path = bbs.dir + "/SXDOOR.1";
  ::chmod(path.c_str(), 0444);
  std::string before = bbs.ReadFile("SXDOOR.1");
  // Lets time pass so that the seconds left differ from those in the file; otherwise a rewrite
  // could leave the same bytes and go unnoticed.
  platform::sim::AdvanceMs(5000);
  EXPECT_EQ(platform::sim::RunUntilHalt([] { DoorShutdown(); }), 5);
  EXPECT_NE(ReportedText().find("I/O error 5 (File access denied) on write: " + bbs.dir + "\\SXDOOR.1"), std::string::npos)
      << ReportedText();
  EXPECT_EQ(bbs.ReadFile("SXDOOR.1"), before);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(bbs.dir)) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0);
}
