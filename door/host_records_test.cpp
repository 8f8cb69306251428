/*
 * Pins how number text is parsed and where and how the host records store their macros, flags,
 * integers, reals and strings, byte by byte.
 */
#include "door/host_records.h"

#include <gtest/gtest.h>

TEST(NumberText, FollowsTheRule) {
  // Spaces may lead but not trail, a tab is refused, and a sign stands before the $, so "-$10" is
  // -16. Hex fills all 32 bits, which makes $FFFFFFFF -1, while decimal 2147483648 is out of
  // range.
  struct Case {
    const char* text;
    bool valid;
    int32_t value;
  } cases[] = {
      {"760", true, 760},        {"$2F8", true, 760},         {"$2f8", true, 760},
      {" 760", true, 760},       {"   +11", true, 11},         {"$0B", true, 11},
      {"-1", true, -1},          {"-$10", true, -16},         {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN}, {"$FFFFFFFF", true, -1},
      {"2F8", false, 0},         {"", false, 0},              {"$2F8 ", false, 0},
      {"760 ", false, 0},        {"+", false, 0},             {"-", false, 0},
      {"$", false, 0},           {"+$", false, 0},            {"12x", false, 0},
      {"abc", false, 0},         {"2147483648", false, 0},    {"$100000000", false, 0},
      {"1 2", false, 0},         {"\t5", false, 0},
  };
  for (const Case& c : cases) {
    // A preset that no case expects, so a parse that succeeds without storing its result fails the
    // test.
    int32_t value = 12345;
    EXPECT_EQ(ParseNumberText(c.text, value), c.valid) << "'" << c.text << "'";
    if (c.valid) {
      EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
    EXPECT_EQ(NumberOf(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(HostRecords, MacroOffsets) {
  EXPECT_EQ(SysopMacroOffset(1), 2313u);
  // Ten macros span 660 bytes, 66 each: a length byte and 65 characters.
  EXPECT_EQ(SysopMacroOffset(11), 2973u);
  EXPECT_EQ(SysopMacroOffset(20), 3567u);
  EXPECT_EQ(SysopMacroOffset(20) + HostConfigField::sysopMacroCapacity, 3632u);
}

TEST(HostRecords, FlagByteOfTwoCountsAsOnAndTogglesToZeroThenOne) {
  DoorInfoRecord info{};
  info.SetByte(DoorInfoField::captureOn, 2);
  EXPECT_TRUE(info.Flag(DoorInfoField::captureOn));
  // Flipping only the lowest bit would turn 2 into 3 and leave the flag on.
  info.ToggleFlag(DoorInfoField::captureOn);
  EXPECT_EQ(info.Byte(DoorInfoField::captureOn), 0);
  info.ToggleFlag(DoorInfoField::captureOn);
  EXPECT_EQ(info.Byte(DoorInfoField::captureOn), 1);
}

TEST(HostRecords, EncodingsAreLittleEndian) {
  DoorInfoRecord info{};
  info.SetInt32(DoorInfoField::secondsLeft, -100);
  // -100 is 0xFFFFFF9C, stored lowest byte first.
  EXPECT_EQ(info.bytes[368], 0x9C);
  EXPECT_EQ(info.bytes[371], 0xFF);
  EXPECT_EQ(info.Int32(DoorInfoField::secondsLeft), -100);
  info.SetReal(DoorInfoField::uploadAmount, 2048.0);
  // 2048.0 is 0x40A0000000000000.
  EXPECT_EQ(info.bytes[235 + 7], 0x40);
  EXPECT_EQ(info.bytes[235 + 6], 0xA0);
  EXPECT_EQ(info.Real(DoorInfoField::uploadAmount), 2048.0);
  info.SetString(DoorInfoField::hostGraphicsMode, "ANSI", 3);
  EXPECT_EQ(info.String(DoorInfoField::hostGraphicsMode), "ANS");
}
