#pragma once
// A caller's line for tests on the simulated machine: the far end sends
// characters (with line errors and breaks) at virtual times, changes its
// modem lines at virtual times, may stop reading for a while, and keeps
// every byte the UART sent it, with the time its frame started.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/uart_line.h"

namespace platform::sim {

enum class Pacing : uint8_t { Unpaced, Paced };

class ScriptedLine : public UartLine {
 public:
  // A caller on line: DCD, DSR and CTS up, RI down.
  explicit ScriptedLine(Pacing pacing = Pacing::Unpaced);
  ~ScriptedLine() override;  // no UART keeps using it
  ScriptedLine(const ScriptedLine&) = delete;
  ScriptedLine& operator=(const ScriptedLine&) = delete;

  // The far end's characters, each ready from its time on and taken in
  // order; times in virtual microseconds (NowUs) or milliseconds.
  void SendAtUs(uint64_t atUs, const std::string& bytes, uint64_t gapUs = 0);
  void SendAt(uint64_t atMs, const std::string& bytes, uint64_t gapMs = 0);
  void SendByteAt(uint64_t atMs, LineByte byte);
  // A break: one 00h character with BI.
  void SendBreakAt(uint64_t atMs);

  // The far end's modem lines from atMs on.
  void SetInputsAt(uint64_t atMs, const LineInputs& inputs);
  // DCD goes off at atMs (the other lines as they are then).
  void DropCarrierAt(uint64_t atMs);
  // RI on at atMs, off again offMs later.
  void RingAt(uint64_t atMs, uint64_t offMs);

  // From atMs the far end takes nothing (Transmit answers false) until
  // resumeMs; ~0 for never again.
  void StopReadingAt(uint64_t atMs, uint64_t resumeMs = ~0ull);

  struct SentByte {
    uint64_t atUs;
    uint8_t value;
  };
  const std::vector<SentByte>& SentBytes() const { return sent_; }
  std::string Sent() const;
  struct ControlChange {
    uint64_t atUs;
    LineControl control;
  };
  const std::vector<ControlChange>& ControlChanges() const { return controls_; }
  const LineControl& LastControl() const { return control_; }
  const LineFormat& LastFormat() const { return format_; }
  // Characters scripted and not yet taken by the UART.
  size_t Waiting() const { return incoming_.size(); }

  bool Receive(LineByte& byte) override;
  bool Transmit(uint8_t byte) override;
  LineInputs Inputs() override;
  void Control(const LineControl& control) override;
  void Format(const LineFormat& format) override;
  bool Paced() const override { return pacing_ == Pacing::Paced; }
  uint64_t NextEventMs() override;
  uint64_t NextEventUs() override;

 private:
  LineInputs InputsAt(uint64_t atUs) const;

  Pacing pacing_;
  std::multimap<uint64_t, LineByte> incoming_;
  std::multimap<uint64_t, LineInputs> inputChanges_;
  LineInputs inputs_;
  struct Pause {
    uint64_t fromUs, untilUs;
  };
  std::vector<Pause> pauses_;
  std::vector<SentByte> sent_;
  std::vector<ControlChange> controls_;
  LineControl control_;
  LineFormat format_;
};

}  // namespace platform::sim
