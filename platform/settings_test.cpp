#include "platform/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The message other engineers' settings get (the COM lines) comes from here;
// the whole-door table of the door's own settings is in the start-up tests.
TEST(SettingFailures, FirstOneIsShownQuotingTheValue) {
  struct Case {
    bool malformed;
    const char* name;
    std::string value, detail;
    std::string text;
  } cases[] = {
      {true, "CHIMEWELL_COM1", "tcp:host", "tcp:HOST:PORT, fd:N, stdio",
       "\xFE Malformed setting CHIMEWELL_COM1=\"tcp:host\"\r\n\xFE Allowed: tcp:HOST:PORT, fd:N, stdio"},
      {true, "CHIMEWELL_ROWS", "", "25 to 50", "\xFE Malformed setting CHIMEWELL_ROWS=\"\"\r\n\xFE Allowed: 25 to 50"},
      {true, "CHIMEWELL_ROWS", "2\x1b[5\x7f", "25 to 50",
       "\xFE Malformed setting CHIMEWELL_ROWS=\"2?[5?\"\r\n\xFE Allowed: 25 to 50"},
      {false, "CHIMEWELL_COM2", "tcp:127.0.0.1:1", "connection refused",
       "\xFE Setting CHIMEWELL_COM2=\"tcp:127.0.0.1:1\" failed\r\n\xFE connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::ClearSettingFailures();
    EXPECT_FALSE(platform::SettingFailurePending());
    EXPECT_EQ(platform::SettingFailureText(), "");
    if (c.malformed)
      platform::RejectSetting(c.name, c.value, c.detail);
    else
      platform::SettingFailed(c.name, c.value, c.detail);
    EXPECT_TRUE(platform::SettingFailurePending());
    EXPECT_EQ(platform::SettingFailureText(), c.text);
    // A second one does not replace what the sysop is shown first.
    platform::RejectSetting("CHIMEWELL_ADAPTER", "x", "vga");
    EXPECT_EQ(platform::SettingFailureText(), c.text);
  }
  platform::ClearSettingFailures();
}

}  // namespace
