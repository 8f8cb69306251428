#pragma once
// A COM port's line on the host: the UART's line side over a host channel,
// with the character set stage and the telnet layer between them when asked:
//
//   UART  <->  character set (line_charset)  <->  telnet  <->  channel
//
// On a line whose character set is to be found (charset=auto) the caller's
// terminal is asked before the door starts (charset_probe).
//
// Lossless both ways. The UART asks for a character only when it has room,
// and the line reads the kernel only when its small buffer is empty. Nor
// does the line run ahead of the door: it hands the UART at most
// ProgramWindow characters that the door has not yet taken from its input
// ring (NoteReceivedTaken says what it took), far less than the ring holds.
// So a paste of any size reaches the door whole, at the speed the door takes
// it; what the door cannot take yet (all of it while the door reads nothing,
// as during the page) waits in the kernel, and the caller is slowed.
// The door's characters are gathered and written in few writes: when enough
// have come, a few milliseconds after the first, and whenever the door waits
// (Flush); while the channel takes nothing more, Transmit refuses and THR
// stays full.
//
// A quiet line costs no system call: it reads only after the host's wait saw
// it readable and writes only what was gathered.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/lines/channel.h"
#include "platform/host/lines/charset_probe.h"
#include "platform/host/lines/line_charset.h"
#include "platform/host/lines/telnet_layer.h"
#include "platform/pc/uart_line.h"

namespace platform::host {

enum class LineTelnet { Off, Offer, Inherited };
enum class LinePacing { Unpaced, Paced };

class HostLine : public UartLine {
 public:
  // Characters read ahead of the UART, at most.
  static constexpr size_t InputCapacity = 64;
  // Characters handed to the UART that the door has not taken, at most: the
  // door's input ring holds 1000, and the UART's FIFO the 16 it held when
  // the door opened the port may come on top.
  static constexpr size_t ProgramWindow = 512;
  // Wire bytes gathered before Transmit refuses.
  static constexpr size_t OutputCapacity = 16384;
  // Answers to a telnet caller gathered beyond OutputCapacity, at most
  // (each read brings at most InputCapacity wire bytes).
  static constexpr size_t AnswerRoom = 1024;
  // Gathered bytes are written once this many have come ...
  static constexpr size_t FlushAtBytes = 8192;
  // ... or this long after the first of them, if the door has not waited;
  // the clock is looked at once in ClockLookBytes bytes for it.
  static constexpr uint64_t FlushAfterMs = 4;
  static constexpr size_t ClockLookBytes = 64;
  // DTR held down this long hangs up (the serial layer's presence tests drop
  // it for an instant).
  static constexpr uint64_t DtrHangUpMs = 500;
  // At the end, what is still gathered gets this long to leave.
  static constexpr int FinalFlushMs = 1000;
  // The caller's character set is settled within this long of the probe ...
  static constexpr uint64_t CharsetSettleMs = 500;
  // ... and answers that come later still are taken out for this long.
  static constexpr uint64_t LateAnswersMs = 5000;
  // Keys typed meanwhile are read ahead up to this many; the rest wait in
  // the kernel.
  static constexpr size_t EarlyKeysMost = 4096;

  // A charset of Auto is settled by SettleCharset; until then the line is
  // taken as code page 437.
  HostLine(std::unique_ptr<Channel> channel, LineTelnet telnet, LinePacing pacing,
           LineCharset charset = LineCharset::Cp437, LineDelete del = LineDelete::AsBackspace);
  ~HostLine() override;

  bool Receive(LineByte& byte) override;
  bool Transmit(uint8_t byte) override;
  LineInputs Inputs() override;
  void Control(const LineControl& control) override;
  void Format(const LineFormat& format) override;
  void Taken(unsigned count) override;
  // Without a carrier nothing paces the bytes: they fall away at once.
  bool Paced() const override { return paced_ && carrier_; }

  // The host's wait: the descriptors and events to watch now (fd -1: none).
  int ReadFd() const;
  short ReadEvents() const;
  int WriteFd() const;
  short WriteEvents() const;
  // What the wait saw on the read or write descriptor.
  void ReadWoken(short revents);
  void WriteWoken(short revents);

  // Writes what is gathered, as far as the channel takes it now.
  void Flush();
  // Gathered bytes are waiting for the channel to take them.
  bool HoldsOutput() const { return outStart_ < out_.size() || !pending_.empty(); }

  bool CarrierPresent() const { return carrier_; }
  // The far end is gone (a hang-up signal on a remote session).
  void DropCarrier();
  // The door opened the port on this line (OUT2, which gates its interrupt, was set).
  bool OpenedByDoor() const { return openedByDoor_; }
  // Gives the gathered bytes a moment to leave, then gives the channel back.
  void Finish();

  const Channel& GetChannel() const { return *channel_; }

  // Finds the caller's character set (a line made with Auto) before the
  // door starts: the telnet client's answers and the probe's, for at most
  // CharsetSettleMs; the wait ends early as wait says. Answers what was
  // chosen and why, for the sysop. What the caller typed meanwhile reaches
  // the door in the set chosen.
  std::string SettleCharset(const StartWait& wait);
  LineCharset Charset() const { return charset_.Charset(); }

 private:
  void Fill();
  // The caller's characters, telnet taken off, on their way to the UART.
  void Arrived(const LineByte* bytes, size_t count);
  // Bytes of the door's own for the caller, past the character set stage.
  void SendOwn(const std::string& bytes);
  bool InputEmpty() const { return inStart_ == in_.size(); }
  void LoseCarrier();
  void CheckDtr();
  size_t Held() const { return out_.size() - outStart_ + pending_.size(); }
  bool Full() const { return Held() >= OutputCapacity; }

  std::unique_ptr<Channel> channel_;
  std::unique_ptr<TelnetLayer> telnet_;
  bool paced_ = false;
  bool modemLines_ = false;  // the channel has real ones (a serial device)

  bool carrier_ = true;
  bool readable_ = true;       // the kernel may hold bytes; cleared when a read drains it
  bool writeBlocked_ = false;  // the channel took less than offered; wait for POLLOUT

  // The caller's characters for the UART, from inStart_; refilled from
  // the kernel only when all are taken.
  std::vector<LineByte> in_;
  size_t inStart_ = 0;
  size_t untaken_ = 0;             // handed to the UART, not yet taken by the door
  std::string telnetData_;         // decoded caller data, reused
  std::vector<LineByte> arrived_;  // the same as characters, reused
  std::vector<LineByte> kept_;     // past the probe's answers, reused

  CharsetStage charset_;
  // The probe's answers are taken out while it listens (until
  // probeUntilMs_); while settling_, the caller's keys wait in early_.
  std::unique_ptr<CursorProbe> probe_;
  uint64_t probeUntilMs_ = 0;
  bool settling_ = false;
  std::vector<LineByte> early_;
  std::string encoded_;  // the door's bytes in the caller's set, reused

  std::string out_;      // wire bytes not yet written, from outStart_
  size_t outStart_ = 0;
  std::string pending_;  // the door's bytes not yet through the character set and telnet (lines with either)
  uint64_t firstPendingMs_ = 0;
  // Bytes Transmit may still add to *gather_ before it looks at the
  // threshold, the clock, the carrier and the room again; whatever else
  // changes what is gathered sets it to 0.
  size_t quickBytes_ = 0;
  std::string* gather_ = nullptr;

  bool dtr_ = false, out2_ = false, openedByDoor_ = false;
  uint64_t dtrDownSinceMs_ = 0;
  bool finished_ = false;
};

}  // namespace platform::host
