#pragma once
// The local ANSI interpreter: renders on the console window the ANSI
// sequences raw output carries to the caller.

#include <cstdint>

#include "platform/short_string.h"

enum class AnsiState : uint8_t { Ground, Escape, Parameters };

extern AnsiState AnsiMode;
extern ShortString AnsiParams;  // at most 10 characters
extern uint8_t SavedCol;
extern uint8_t SavedRow;

void AnsiPutChar(uint8_t c);
int16_t NextParam();
