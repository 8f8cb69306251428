#include "platform/host/terminfo.h"

#include <curses.h>
#include <term.h>

namespace platform::host {

std::string TerminfoString(const char* capability) {
  const char* value = tigetstr(capability);
  // tigetstr answers (char*)-1 for a name that is no string capability.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

}  // namespace platform::host
