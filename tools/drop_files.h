#pragma once
// The drop files Linux BBSes write for a door (DOOR32.SYS, DOOR.SYS), read
// into the fields chimewell-hostfiles stores in CONFIG.n and SXDOOR.n, and the
// CHIMEWELL_COM1 line the file implies.
//
// What BBSes write differs from the published layouts, and each variant is
// read as its writer meant it:
// - line ends LF or CR LF, a blank line or trailing blanks after the last field;
// - DOOR32.SYS comm type 0 ("local") with a live descriptor in line 2: a
//   remote caller on that descriptor, and then line 9 counts seconds, not
//   minutes (the form of the BBS that writes it);
// - comm type 1 or 2 with handle -1: the caller is on standard input and
//   output (a stdio door); handle 0 or 1 means the same;
// - the file name in lower case (door32.sys) where the path asks for upper.

#include <functional>
#include <string>

#include "tools/host_file_maker.h"

// How line 9 of DOOR32.SYS counts the time left.
enum class DropTimeUnit { Auto, Minutes, Seconds };

struct DropFileCaller {
  std::string name;      // the caller's real name
  std::string location;  // DOOR.SYS: city; DOOR32.SYS: the alias (it has no location)
  int securityLevel = 0;  // 0 to 255 (higher levels are stored as 255)
  int secondsLeft = 0;
  bool ansi = false;
  bool local = true;
  int node = 0;  // 0 when the file does not say
  int baud = 0;
  // The CHIMEWELL_COM1 value: "fd:N", "stdio", or "" for a local session.
  std::string line;
};

// Whether descriptor N is open in this process; the tool asks the real one.
using HandleCheck = std::function<bool(int fd)>;
bool DescriptorIsOpen(int fd);

// Reads the text of the file; false with the reason in error.
bool ReadDoor32(const std::string& text, DropTimeUnit unit, const HandleCheck& handleOpen, DropFileCaller& caller,
                std::string& error);
bool ReadDoorSys(const std::string& text, DropFileCaller& caller, std::string& error);

// The file's text. A path whose file does not exist as written is looked up
// in its folder without regard to case.
bool LoadDropFile(const std::string& path, std::string& text, std::string& error);

// Puts the caller into the host-file settings (name, info, security, time,
// graphics mode, local or remote on COM1 at the file's rate).
void ApplyDropFileCaller(const DropFileCaller& caller, HostFileSettings& settings);
