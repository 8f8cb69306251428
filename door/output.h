#pragma once
// Every text the door shows: to the caller, into the capture file and onto the
// local screen. Coded output carries the @ notation; raw output goes out as it
// is and is rendered locally by the ANSI interpreter.

#include <cstdint>
#include <string_view>

#include "platform/short_string.h"

// Backspace, space, backspace: one character taken back. Every backspace the
// caller is sent goes out as these three bytes.
inline constexpr std::string_view EraseStep = "\b \b";

// Background code character last sent to the caller; 0 for none.
extern char RemoteBackground;
extern uint8_t LastVisibleCount;

void WriteCoded(const ShortString& text);
void WriteCodedLine(const ShortString& text);
void WriteRaw(const ShortString& text);
void WriteRawLine(const ShortString& text);
void SendRemote(const ShortString& text);
void PutLocal(const ShortString& text);
void EraseChars(uint8_t count);
void PauseForKey();
bool WrapChatLine(ShortString& line);
ShortString AlignLeft(const ShortString& text, int width);
ShortString AlignRight(const ShortString& text, int width);
void HideCursor();
void ShowCursor();
void PlaceCursor(int column, int row);
