#pragma once
// The local console: the text window, cursor and character output over text
// video memory with the current attribute, the local keyboard, the speaker
// and the millisecond delay. Positions are 1-based; cursor positions are
// relative to the window.

#include <cstdint>

namespace platform {

// The current text attribute, shared by every write and clear.
extern uint8_t TextAttr;

// Learns the screen size; the window becomes the whole screen.
void ConsoleStartup();

int ScreenRows();  // the screen's bottom row, 25 on a 25-line screen

void SetWindow(int left, int top, int right, int bottom);
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottomRow();

int CursorColumn();
int CursorRow();
void MoveCursor(int column, int row);

void ClearWindow();
// How often the window has scrolled so far: a display that shows lines, not
// cells, tells text that moved up from new text by it.
uint32_t WindowScrolls();
void ClearToEndOfLine();

// BEL sounds the speaker; BS moves left, not past the edge, erasing nothing;
// LF moves down; CR to the left edge; anything else is shown with TextAttr.
// Past the right edge output goes on at the next row; below the bottom row the
// window scrolls up one row, the new row blank in TextAttr.
void WriteChar(uint8_t c);
void WriteLineEnd();
void WriteText(const char* text);  // each byte through WriteChar

// The BIOS keyboard buffer. An extended key reads as 0 and then, on the next
// read, its scan code; KeyWaiting is true between the two reads.
bool KeyWaiting();
uint8_t ReadKey();

void Tone(unsigned hertz);
void StopTone();
void Delay(unsigned delayMs);

}  // namespace platform
