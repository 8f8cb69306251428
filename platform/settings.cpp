#include "platform/settings.h"

#include <string>

namespace platform {

namespace {

std::string FailureText;

// A value is shown as typed, but a control byte would move the console's
// cursor and a very long one would push the allowed forms off the message.
constexpr size_t MaxShownValue = 60;

std::string Quoted(const std::string& value) {
  std::string shown;
  for (unsigned char c : value.substr(0, MaxShownValue)) shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  if (value.size() > MaxShownValue) shown += "...";
  return "\"" + shown + "\"";
}

void Hold(const std::string& text) {
  if (FailureText.empty()) FailureText = text;
}

}  // namespace

void RejectSetting(const char* name, const std::string& value, const std::string& allowedForms) {
  Hold("\xFE Malformed setting " + std::string(name) + "=" + Quoted(value) + "\r\n\xFE Allowed: " + allowedForms);
}

void SettingFailed(const char* name, const std::string& value, const std::string& reason) {
  Hold("\xFE Setting " + std::string(name) + "=" + Quoted(value) + " failed\r\n\xFE " + reason);
}

bool SettingFailurePending() { return !FailureText.empty(); }

std::string SettingFailureText() { return FailureText; }

void ClearSettingFailures() { FailureText.clear(); }

}  // namespace platform
