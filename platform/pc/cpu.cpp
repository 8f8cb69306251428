#include "platform/pc/cpu.h"

#include "platform/machine.h"
#include "platform/pc/pic.h"

namespace platform {

namespace cpu_state {
bool InterruptFlag = true;
bool Servicing = false;
}  // namespace cpu_state

namespace {
using cpu_state::InterruptFlag;
using cpu_state::Servicing;
InterruptHandler Vectors[256] = {};
}  // namespace

InterruptHandler GetVector(uint8_t vector) { return Vectors[vector]; }
void SetVector(uint8_t vector, InterruptHandler handler) { Vectors[vector] = handler; }

void DeliverPendingInterrupt() {
  // One interrupt per call: the main line moves on between two, as the
  // processor runs an instruction after IRET before it takes the next one.
  if (!InterruptFlag || Servicing) return;
  DeliverRequestedInterrupt();
}

void DeliverRequestedInterrupt() {
  if (!PicInterruptPending()) return;
  uint8_t vector = PicAcknowledge();
  Servicing = true;
  InterruptFlag = false;
  if (InterruptHandler handler = Vectors[vector]) handler();
  InterruptFlag = true;
  Servicing = false;
  // A receiver the handler made room in waits for its end (an unpaced line
  // is faster than any handler): the devices look again now.
  MarkDevicesBehind();
}

void CpuReset() {
  InterruptFlag = true;
  Servicing = false;
  for (InterruptHandler& v : Vectors) v = nullptr;
  PicReset();
}

}  // namespace platform
