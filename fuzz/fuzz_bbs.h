#pragma once
// The one scratch BBS folder of a fuzz run, on a memory file system when
// there is one: the door's write-back flushes to disk, which would otherwise
// bound the rate of executions.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/sim_door.h"

inline SimBbs& FuzzBbs() {
  static SimBbs bbs;
  static const bool placed = [] {
    struct stat st;
    char templ[] = "/dev/shm/chimewell-fuzz-XXXXXX";
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::mkdtemp(templ) != nullptr) {
      std::error_code ignored;
      std::filesystem::remove_all(bbs.dir, ignored);
      bbs.dir = templ;
    }
    return true;
  }();
  (void)placed;
  return bbs;
}
