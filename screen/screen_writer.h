#pragma once
// Text with an attribute stored straight into text video memory.

#include <cstdint>

#include "platform/short_string.h"

// Values of AdapterKind.
constexpr uint8_t AdapterMda = 0;
constexpr uint8_t AdapterCga = 1;
constexpr uint8_t AdapterEga = 2;
constexpr uint8_t AdapterMcga = 3;
constexpr uint8_t AdapterVga = 4;

// Values of VideoSegment: the colour modes' memory, and mode 7's.
constexpr uint16_t ColourTextSegment = 0xB800;
constexpr uint16_t MonoTextSegment = 0xB000;

// Text memory from the segment's start: 80 (character, attribute) pairs a row.
constexpr int BytesPerRow = 160;
// Text memory the display decodes; a store beyond it reaches no memory.
constexpr int TextMemoryBytes = 0x8000;

extern uint16_t VideoSegment;
extern bool RetraceWait;
extern uint8_t AdapterKind;
extern uint8_t DetectedVideoMode;

void ScreenInit();
uint8_t DetectAdapter();
void ScreenWrite(const ShortString& text, uint8_t row, uint8_t column, uint8_t attribute);
// The same for characters not held in a ShortString (coded output's runs).
void ScreenWriteChars(const uint8_t* chars, int length, uint8_t row, uint8_t column, uint8_t attribute);
