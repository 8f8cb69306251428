#pragma once
// The processor as the serial layer sees it: the interrupt flag, the vector
// table and the delivery of hardware interrupts.
//
// There are no threads. A pending, unmasked request of the 8259 pair is
// delivered, while the interrupt flag is set, at the next platform call (port
// I/O, the tick count, the key test, a delay, an idle wait) by calling the
// vector's handler with the flag cleared, and the flag is set again when the
// handler returns, as IRET does. Handlers do not nest.

#include <cstdint>

namespace platform {

// An interrupt vector's entry: the handler the processor calls.
using InterruptHandler = void (*)();

// The interrupt flag as DisableInterrupts found it.
using InterruptState = bool;

namespace cpu_state {
// The processor's flags, for the inline functions below: every port access
// asks, and the serial layer sets and clears the flag around each byte.
extern bool InterruptFlag;
extern bool Servicing;  // a handler runs: nothing nests
}  // namespace cpu_state

// Clears the interrupt flag (CLI) and answers whether it was set.
inline InterruptState DisableInterrupts() {
  bool was = cpu_state::InterruptFlag;
  cpu_state::InterruptFlag = false;
  return was;
}
// Puts back the state DisableInterrupts answered: sets the flag only when it
// was set before.
inline void RestoreInterrupts(InterruptState previous) {
  if (previous) cpu_state::InterruptFlag = true;
}
// STI.
inline void EnableInterrupts() { cpu_state::InterruptFlag = true; }
inline bool InterruptsEnabled() { return cpu_state::InterruptFlag; }

// True while a hardware interrupt's handler runs.
inline bool InInterruptHandler() { return cpu_state::Servicing; }

// The 256-entry vector table. An entry nobody set is nullptr (an IRET).
InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);

// Delivers what is pending and unmasked, if the flag is set and no handler
// is running: at most one interrupt a call, since the processor runs an
// instruction of the main line after each IRET. Every platform call runs
// this (through ServiceDevices); tests may call it directly.
void DeliverPendingInterrupt();  // the same without the inline test
// The same with the flag set and no handler running.
void DeliverRequestedInterrupt();
inline void DeliverInterrupts() {
  if (cpu_state::InterruptFlag && !cpu_state::Servicing) DeliverRequestedInterrupt();
}

// Power-on state: flag set, every vector empty, nothing pending (the 8259
// pair as the BIOS leaves it, see pic.h).
void CpuReset();

}  // namespace platform
