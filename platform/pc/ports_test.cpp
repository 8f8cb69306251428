#include "platform/pc/ports.h"

#include <gtest/gtest.h>

#include "platform/pc/video.h"
#include "platform/sim/sim_machine.h"

namespace {

using platform::AdapterModel;
using platform::CrtDisplayInactive;
using platform::CrtStatusPort;
using platform::CrtVerticalRetrace;

void StartMachine(AdapterModel adapter) {
  platform::sim::SimOptions options;
  options.adapter = adapter;
  platform::sim::StartSimMachine(options);
}

// The colour adapters' status port moves at every read, so a wait for a
// retrace ends from wherever it starts: a retrace begins (display active,
// then inactive) within a few reads and a vertical retrace within 64, and the
// display is inactive throughout a vertical retrace. An MDA has no port there.
TEST(CrtStatusPortTest, EveryRetraceWaitEnds) {
  constexpr int Reads = 256;
  constexpr int RetraceWithin = 8;
  constexpr int VerticalWithin = 64;
  for (AdapterModel adapter :
       {AdapterModel::Cga, AdapterModel::Ega, AdapterModel::EgaMono, AdapterModel::Mcga, AdapterModel::Vga}) {
    SCOPED_TRACE(static_cast<int>(adapter));
    StartMachine(adapter);
    uint8_t status[Reads];
    for (uint8_t& s : status) s = platform::PortIn(CrtStatusPort);
    for (int from = 0; from + VerticalWithin <= Reads; ++from) {
      SCOPED_TRACE(from);
      int retrace = -1, vertical = -1;
      for (int i = from + 1; i < Reads && retrace < 0; ++i)
        if (!(status[i - 1] & CrtDisplayInactive) && (status[i] & CrtDisplayInactive)) retrace = i - from;
      for (int i = from; i < Reads && vertical < 0; ++i)
        if (status[i] & CrtVerticalRetrace) vertical = i - from;
      EXPECT_TRUE(retrace > 0 && retrace <= RetraceWithin) << retrace;
      EXPECT_TRUE(vertical >= 0 && vertical < VerticalWithin) << vertical;
    }
    for (int i = 0; i < Reads; ++i) {
      if (status[i] & CrtVerticalRetrace) {
        EXPECT_TRUE(status[i] & CrtDisplayInactive) << i;
      }
    }
    for (uint8_t s : status) EXPECT_EQ(s & ~(CrtDisplayInactive | CrtVerticalRetrace), 0) << int{s};
  }
  StartMachine(AdapterModel::Mda);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(platform::PortIn(CrtStatusPort), 0xFF) << "unmapped";
}

// A device mapped at the port answers instead of the adapter's, and the
// adapter's comes back when it is unmapped; an unmapped port reads FFh and
// takes writes without effect.
TEST(PortBusTest, MappedDevicesAnswerTheirPorts) {
  struct Fixed : platform::ServedPortDevice<Fixed> {
    uint8_t Read(uint16_t port) { return static_cast<uint8_t>(port); }
    void Write(uint16_t port, uint8_t value) { written = port << 8 | value; }
    unsigned written = 0;
  } device;
  StartMachine(AdapterModel::Cga);
  platform::MapPorts(CrtStatusPort, 1, &device);
  platform::MapPorts(0x300, 4, &device);
  EXPECT_EQ(platform::PortIn(CrtStatusPort), 0xDA);
  EXPECT_EQ(platform::PortIn(0x303), 0x03);
  EXPECT_EQ(platform::PortIn(0x304), 0xFF);
  platform::PortOut(0x302, 0x5A);
  EXPECT_EQ(device.written, 0x3025Au);
  platform::PortOut(0x304, 0x11);
  EXPECT_EQ(device.written, 0x3025Au);
  platform::UnmapPorts(0x300, 4);
  platform::UnmapPorts(CrtStatusPort, 1);
  EXPECT_EQ(platform::PortIn(0x300), 0xFF);
  EXPECT_EQ(platform::PortIn(CrtStatusPort) & ~(CrtDisplayInactive | CrtVerticalRetrace), 0) << "the adapter's again";
}

}  // namespace
