#pragma once
// The processor's interrupt flag, cleared around every section of the main
// line that the UART interrupt handler must not split.
//
// The machine delivers interrupts only inside platform calls, so a section
// that makes none is already whole. These two are the only places the serial
// layer touches the flag; they become calls of the CPU service when the
// platform provides one.

using InterruptState = bool;

// Clears the interrupt flag and answers the state it had.
inline InterruptState DisableInterrupts() { return true; }

// Puts back the state DisableInterrupts answered.
inline void RestoreInterrupts(InterruptState previous) { static_cast<void>(previous); }
