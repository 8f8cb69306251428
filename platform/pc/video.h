#pragma once
// Text video memory, the video BIOS services (interrupt 10h) and the colour
// adapter's status register.

#include <cstdint>

namespace platform {

constexpr uint16_t ColourSegment = 0xB800;
constexpr uint16_t MonoSegment = 0xB000;
constexpr int ScreenColumns = 80;
constexpr int MaxScreenRows = 50;

// Text memory of the segment, from offset 0: 80 columns of (character,
// attribute) pairs, 0x8000 bytes. B000h and B800h are separate memories, as on
// a PC with two adapters; the display shows the one of its mode.
uint8_t* VideoMemory(uint16_t segment);

// The registers a video BIOS call reads and answers in.
struct VideoRegisters {
  uint8_t ah = 0, al = 0, bh = 0, bl = 0, ch = 0, cl = 0, dh = 0, dl = 0;
  uint16_t Cx() const { return static_cast<uint16_t>(ch << 8 | cl); }
  void SetCx(uint16_t cx) { ch = static_cast<uint8_t>(cx >> 8); cl = static_cast<uint8_t>(cx); }
};

// Interrupt 10h: services 01h (cursor type), 02h (cursor position), 03h (read
// cursor), 0Fh (video mode), 12h and 1Ch, answered as the configured adapter.
void VideoBios(VideoRegisters& regs);

// The adapters the emulated display can be.
enum class AdapterModel { Mda, Cga, Ega, EgaMono, Mcga, Vga };

struct VideoState {
  AdapterModel adapter = AdapterModel::Vga;
  uint8_t mode = 3;            // BIOS video mode: 7 on a monochrome display, else 3
  int rows = 25;               // rows of the text screen
  uint8_t egaDisplayKind = 0;  // what an EGA reports in BH to service 12h/10h: 0 colour, 1 mono
  uint8_t cursorColumn = 0, cursorRow = 0;  // hardware cursor, 0-based
  uint8_t cursorStart = 6, cursorEnd = 7;   // scan lines; start bit 5 hides it
  bool CursorHidden() const { return (cursorStart & 0x20) != 0; }
  // What a display shows of the cursor: not when hidden, and on an EGA-class
  // adapter not when its start line lies below its end line either.
  bool CursorShown() const;
  // Mode 7 is the monochrome display: its memory is at B000h and its
  // attributes are shown as an MDA shows them.
  bool Monochrome() const { return mode == 7; }
  uint16_t Segment() const { return Monochrome() ? MonoSegment : ColourSegment; }
};
VideoState& Video();

// Sets the adapter and its display as a PC would come up with them.
void ConfigureAdapter(AdapterModel adapter, int rows);
// Parses "mda", "cga", "ega", "ega-mono", "mcga", "vga"; false when unknown.
bool ParseAdapterModel(const char* name, AdapterModel& model);

// The CRT status register, mapped on the port bus from program start. Only a
// colour adapter has it; on an MDA nothing answers there (FFh).
constexpr uint16_t CrtStatusPort = 0x3DA;
// Bits of the CRT status register.
constexpr uint8_t CrtDisplayInactive = 0x01;  // horizontal or vertical retrace under way
constexpr uint8_t CrtVerticalRetrace = 0x08;

}  // namespace platform
