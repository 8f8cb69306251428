#pragma once
// Text with an attribute stored straight into text video memory.

#include <cstdint>

#include "platform/short_string.h"

extern uint16_t VideoSegment;
extern bool RetraceWait;
extern uint8_t AdapterKind;       // 0 MDA, 1 CGA, 2 EGA, 3 MCGA, 4 VGA
extern uint8_t DetectedVideoMode;

void ScreenInit();
uint8_t DetectAdapter();
void ScreenWrite(const ShortString& text, uint8_t row, uint8_t column, uint8_t attribute);
// The same for characters not held in a ShortString (coded output's runs).
void ScreenWriteChars(const uint8_t* chars, int length, uint8_t row, uint8_t column, uint8_t attribute);
