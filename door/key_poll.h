#pragma once
// The door's single input primitive and the sysop's command keys.

#include <cstdint>

struct CursorKeySet {
  bool up = false, down = false, left = false, right = false, home = false, end = false;
};

extern CursorKeySet CursorKeys;
extern bool InputInterrupted;
extern bool ChatActive;
extern bool LastKeyLocal;

uint8_t PollKey();
