#pragma once
// The sysop's two-row status panel.

#include <cstdint>

#include "platform/short_string.h"

// The panel's rows at the top of the screen; the local window starts below them.
constexpr int StatusPanelRows = 2;

enum StatusMode : uint8_t {
  StatusFull = 1,
  StatusTimeAndMemory = 3,
  StatusPaint = 4,
  StatusFlags = 5,
  StatusErase = 6,
};

void DrawStatus(uint8_t mode);
// Whether DrawStatus with StatusTimeAndMemory, made when TimeLeft is
// timeLeft, would change a cell: the refresh that would not is one the door
// need not wake for.
bool RefreshChangesPanel(int32_t timeLeft);
void PutStatusText(int column, int row, const ShortString& text, uint8_t foreground, uint8_t background);
void RestoreWindow();
void ToggleStatusLine();
