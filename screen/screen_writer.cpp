#include "screen/screen_writer.h"

#include "platform/pc/ports.h"
#include "platform/pc/video.h"

namespace {

constexpr uint8_t MonoTextMode = 7;

uint8_t ReadVideoMode() {
  platform::VideoRegisters regs;
  regs.ah = 0x0F;
  platform::VideoBios(regs);
  return regs.al;
}

// Stores on a CGA outside a retrace show as snow, so each one waits for the
// beam to be out of the visible area.
inline void WaitForRetrace() {
  for (;;) {
    uint8_t status = platform::PortIn(platform::CrtStatusPort);
    if ((status & platform::CrtVerticalRetrace) != 0) return;
    if ((status & platform::CrtDisplayInactive) == 0) break;
  }
  while ((platform::PortIn(platform::CrtStatusPort) & platform::CrtDisplayInactive) == 0) {
  }
}

}  // namespace

uint16_t VideoSegment = ColourTextSegment;
bool RetraceWait = false;
uint8_t AdapterKind = AdapterVga;
uint8_t DetectedVideoMode = 3;

void ScreenInit() {
  uint8_t mode = ReadVideoMode();
  VideoSegment = mode == MonoTextMode ? MonoTextSegment : ColourTextSegment;
  RetraceWait = DetectAdapter() == AdapterCga;
}

uint8_t DetectAdapter() {
  DetectedVideoMode = ReadVideoMode();

  platform::VideoRegisters vga;
  vga.ah = 0x1C;  // size of the video state buffer
  vga.al = 0x00;
  vga.SetCx(0xFFFF);
  platform::VideoBios(vga);
  if (vga.al == 0x1C) return AdapterKind = AdapterVga;

  platform::VideoRegisters mcga;
  mcga.ah = 0x12;  // enable video memory access
  mcga.al = 0x00;
  mcga.bl = 0x32;
  platform::VideoBios(mcga);
  if (mcga.al == 0x12) return AdapterKind = AdapterMcga;

  platform::VideoRegisters ega;
  ega.ah = 0x12;  // EGA information
  ega.bl = 0x10;
  ega.bh = 0xFF;
  ega.SetCx(0xFFFF);
  platform::VideoBios(ega);
  // An EGA wired to the other kind of display than the current mode is not
  // the adapter driving this screen.
  bool answered = ega.Cx() != 0xFFFF && ega.bh <= 1;
  bool matchesMode = (ega.bh == 1) == (DetectedVideoMode == MonoTextMode);
  if (answered && matchesMode) return AdapterKind = AdapterEga;

  return AdapterKind = DetectedVideoMode == MonoTextMode ? AdapterMda : AdapterCga;
}

void ScreenWriteChars(const uint8_t* chars, int length, uint8_t row, uint8_t column, uint8_t attribute) {
  if (length <= 0) return;
  int offset = (row - 1) * BytesPerRow + (column - 1) * 2;
  // Cells outside text memory are dropped, as the PC drops stores into no
  // memory; everything inside it is written, on screen or not.
  int first = 0;
  if (offset < 0) first = -offset / 2;
  int last = length;
  if (offset + 2 * last > TextMemoryBytes) last = (TextMemoryBytes - offset) / 2;
  if (first >= last) return;

  uint8_t* cell = platform::VideoMemory(VideoSegment) + offset + 2 * first;
  if (!RetraceWait) {
    for (int i = first; i < last; ++i) {
      cell[0] = chars[i];
      cell[1] = attribute;
      cell += 2;
    }
  } else {
    for (int i = first; i < last; ++i) {
      WaitForRetrace();
      cell[0] = chars[i];
      cell[1] = attribute;
      cell += 2;
    }
  }
}

void ScreenWrite(const ShortString& text, uint8_t row, uint8_t column, uint8_t attribute) {
  ScreenWriteChars(text.Chars(), text.Length(), row, column, attribute);
}
