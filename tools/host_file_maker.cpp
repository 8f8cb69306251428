/*
 * Turns one set of settings into the two fixed-size records, and moves such records to and from
 * disk as raw bytes. Each builder zeroes its whole record before it sets the fields at their
 * offsets, so bytes no field covers stay 0. The file functions know nothing of the layout: the
 * caller gives address and size, and a failure comes back as false with the path and the reason in
 * error.
 */
#include "tools/host_file_maker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void BuildHostConfig(const HostFileSettings& s, HostConfigRecord& config) {
  std::memset(config.bytes, 0, sizeof config.bytes);
  config.SetString(HostConfigField::doorDirectory, s.doorDirectory, 80);
  config.SetString(HostConfigField::captureDirectory, s.captureDirectory, 80);
  // The casts to uint8_t keep only the low eight bits, so a number has to be within 0 to 255
  // before it gets here: 256 would be stored as 0.
  config.SetByte(HostConfigField::irqOverride, static_cast<uint8_t>(s.irq));
  config.SetString(HostConfigField::vectorOverride, s.vector, 3);
  config.SetString(HostConfigField::baseAddressOverride, s.baseAddress, 6);
  config.SetByte(HostConfigField::comPortNumber, static_cast<uint8_t>(s.comPort));
  config.SetByte(HostConfigField::statusForeground, static_cast<uint8_t>(s.statusForeground));
  config.SetByte(HostConfigField::statusBackground, static_cast<uint8_t>(s.statusBackground));
  config.SetByte(HostConfigField::statusAlertForeground, static_cast<uint8_t>(s.statusAlertForeground));
  config.SetFlag(HostConfigField::localAnsiNoColour, s.localAnsiNoColour);
  // Stops at the shorter of the record's slots and the vector, so a short list is not read past
  // its end and its missing macros stay zero. Macros count from 1: macro 1 is element 0.
  for (int k = 1; k <= HostConfigField::sysopMacroCount && k <= static_cast<int>(s.macros.size()); ++k)
    config.SetString(SysopMacroOffset(k), s.macros[static_cast<size_t>(k - 1)], HostConfigField::sysopMacroCapacity);
}

void BuildDoorInfo(const HostFileSettings& s, DoorInfoRecord& info) {
  std::memset(info.bytes, 0, sizeof info.bytes);
  info.SetString(DoorInfoField::userName, s.userName, 30);
  info.SetString(DoorInfoField::userInfo, s.userInfo, 170);
  info.SetString(DoorInfoField::conferenceAccess, s.conferenceAccess, 11);
  info.SetByte(DoorInfoField::securityLevel, static_cast<uint8_t>(s.securityLevel));
  info.SetInt32(DoorInfoField::uploadCount, s.uploadCount);
  info.SetInt32(DoorInfoField::downloadCount, s.downloadCount);
  info.SetReal(DoorInfoField::uploadAmount, s.uploadAmount);
  info.SetReal(DoorInfoField::downloadAmount, s.downloadAmount);
  info.SetInt32(DoorInfoField::secondsLeft, s.secondsLeft);
  info.SetFlag(DoorInfoField::chatStarted, s.chatStarted);
  info.SetFlag(DoorInfoField::carrierLost, s.carrierLost);
  info.SetFlag(DoorInfoField::statusFlagS, s.statusFlagS);
  info.SetFlag(DoorInfoField::sysopAvailable, s.sysopAvailable);
  info.SetFlag(DoorInfoField::statusLineOn, s.statusLineOn);
  info.SetFlag(DoorInfoField::captureOn, s.captureOn);
  info.SetFlag(DoorInfoField::statusFlagF, s.statusFlagF);
  info.SetFlag(DoorInfoField::pagePending, s.pagePending);
  info.SetString(DoorInfoField::hostGraphicsMode, s.graphicsMode, 3);
  info.SetFlag(DoorInfoField::localSession, s.localSession);
  info.SetInt32(DoorInfoField::portBaud, s.portBaud);
}

bool WriteRecordFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes, 1, size, f) == size;
  // Closing writes out what is still buffered, so a full disk may show only here; both results
  // have to be good.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) error = path + ": write failed";
  return ok;
}

bool ReadRecordFile(const std::string& path, void* bytes, size_t size, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  size_t got = std::fread(bytes, 1, size, f);
  std::fclose(f);
  // Only a file that is too short fails; bytes beyond size are not looked at. The buffer may
  // already hold the part that was read.
  if (got != size) {
    error = path + ": shorter than " + std::to_string(size) + " bytes";
    return false;
  }
  return true;
}
