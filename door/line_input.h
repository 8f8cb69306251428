#pragma once
// The door's line editor.

#include <cstdint>

#include "platform/short_string.h"

ShortString ReadLine(uint8_t maxLength);
ShortString EditLine(const ShortString& line, uint8_t key, uint8_t maxLength);
