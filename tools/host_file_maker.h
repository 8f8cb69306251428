#pragma once
// Makes CONFIG.n and SXDOOR.n records for trying the door out or testing it:
// every field the door reads, set from a few settings.

#include <string>
#include <vector>

#include "door/host_records.h"

struct HostFileSettings {
  std::string doorDirectory;     // as the BBS would store it (DOS or host path)
  std::string captureDirectory;
  int comPort = 1;
  int irq = 0;
  std::string vector;            // number text, "" keeps the default
  std::string baseAddress;       // number text, "" keeps the default
  int statusForeground = 15, statusBackground = 1, statusAlertForeground = 14;
  bool localAnsiNoColour = false;
  std::vector<std::string> macros = std::vector<std::string>(20);  // 1 to 20

  std::string userName = "Sysop Tester";
  std::string userInfo = "Chimewell, Demo City";
  std::string conferenceAccess = "abc";
  int securityLevel = 100;
  int uploadCount = 3, downloadCount = 12;
  double uploadAmount = 2048, downloadAmount = 16384;
  int secondsLeft = 3600;
  bool sysopAvailable = true, statusLineOn = true, captureOn = false;
  bool statusFlagS = false, statusFlagF = false, pagePending = false;
  bool chatStarted = false, carrierLost = false;
  std::string graphicsMode = "ANS";
  bool localSession = true;
  int portBaud = 0;
};

void BuildHostConfig(const HostFileSettings& settings, HostConfigRecord& config);
void BuildDoorInfo(const HostFileSettings& settings, DoorInfoRecord& info);

// Writes the record to a host path; false with the reason in error on failure.
bool WriteRecordFile(const std::string& path, const void* bytes, size_t size, std::string& error);
bool ReadRecordFile(const std::string& path, void* bytes, size_t size, std::string& error);
