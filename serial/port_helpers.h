#pragma once
// The operations the door calls on its open port, built on the slots.

#include <cstdint>

#include "serial/port_core.h"
#include "serial/tick_timer.h"

bool DrainShouldStop(ComPort* port, EventTimer& timer);
uint16_t OutputFree(ComPort* port);
void DrainOutput(ComPort* port, uint16_t limitTicks);
void SetDtr(ComPort* port, bool on);
void SetRts(ComPort* port, bool on);
uint8_t ReadModemStatus(ComPort* port, uint8_t keepMask);
bool CarrierPresent(ComPort* port);
void ClearPortOptions(ComPort* port, uint16_t mask);
