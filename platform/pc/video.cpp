#include "platform/pc/video.h"

#include <cstring>
#include <initializer_list>

#include "platform/pc/ports.h"

namespace platform {

namespace {
constexpr size_t SegmentBytes = 0x8000;
uint8_t ColourMemory[SegmentBytes];
uint8_t MonoMemory[SegmentBytes];
VideoState State;

// The CRT status register: the bits move on every read, so a program that
// waits for a retrace sees one begin within a few reads. Only a colour
// adapter has the port; on an MDA nothing answers there.
class CrtStatus : public ServedPortDevice<CrtStatus> {
 public:
  uint8_t Read(uint16_t) {
    if (State.adapter == AdapterModel::Mda) return 0xFF;
    ++reads_;
    uint8_t value = 0;
    if (reads_ % 4 >= 2) value |= CrtDisplayInactive;
    if (reads_ % 64 >= 60) value |= CrtVerticalRetrace | CrtDisplayInactive;
    return value;
  }
  void Write(uint16_t, uint8_t) {}

 private:
  unsigned reads_ = 0;
};

CrtStatus Crt;

struct PowerOn {
  PowerOn() { MapMachinePorts(CrtStatusPort, 1, &Crt); }
} AtStart;
}  // namespace

uint8_t* VideoMemory(uint16_t segment) { return segment == MonoSegment ? MonoMemory : ColourMemory; }

VideoState& Video() { return State; }

bool VideoState::CursorShown() const {
  bool split = (cursorStart & 0x1F) > (cursorEnd & 0x1F);
  bool egaClass = adapter == AdapterModel::Ega || adapter == AdapterModel::EgaMono || adapter == AdapterModel::Vga ||
                  adapter == AdapterModel::Mcga;
  return !CursorHidden() && !(split && egaClass);
}

void ConfigureAdapter(AdapterModel adapter, int rows) {
  State = VideoState{};
  State.adapter = adapter;
  bool mono = adapter == AdapterModel::Mda || adapter == AdapterModel::EgaMono;
  State.mode = mono ? 7 : 3;
  State.egaDisplayKind = mono ? 1 : 0;
  State.rows = rows < 25 ? 25 : (rows > MaxScreenRows ? MaxScreenRows : rows);
  // A blank screen in light grey on black, as the BIOS leaves it.
  for (uint8_t* memory : {ColourMemory, MonoMemory})
    for (size_t i = 0; i < SegmentBytes; i += 2) {
      memory[i] = ' ';
      memory[i + 1] = 0x07;
    }
}

bool ParseAdapterModel(const char* name, AdapterModel& model) {
  struct Entry {
    const char* name;
    AdapterModel model;
  };
  static const Entry entries[] = {{"mda", AdapterModel::Mda},   {"cga", AdapterModel::Cga},
                                  {"ega", AdapterModel::Ega},   {"ega-mono", AdapterModel::EgaMono},
                                  {"mcga", AdapterModel::Mcga}, {"vga", AdapterModel::Vga}};
  for (const Entry& e : entries)
    if (std::strcmp(name, e.name) == 0) {
      model = e.model;
      return true;
    }
  return false;
}

void VideoBios(VideoRegisters& regs) {
  const AdapterModel a = State.adapter;
  const bool egaOrVga = a == AdapterModel::Ega || a == AdapterModel::EgaMono || a == AdapterModel::Vga;
  switch (regs.ah) {
    case 0x01:  // set cursor type
      State.cursorStart = regs.ch;
      State.cursorEnd = regs.cl;
      break;
    case 0x02:  // set cursor position (page 0 is the only page shown)
      if (regs.bh == 0) {
        State.cursorRow = regs.dh;
        State.cursorColumn = regs.dl;
      }
      break;
    case 0x03:  // read cursor position and type
      regs.dh = State.cursorRow;
      regs.dl = State.cursorColumn;
      regs.ch = State.cursorStart;
      regs.cl = State.cursorEnd;
      break;
    case 0x0F:  // video mode
      regs.al = State.mode;
      regs.ah = ScreenColumns;
      regs.bh = 0;
      break;
    case 0x12:
      if (regs.bl == 0x10 && egaOrVga) {  // EGA information
        regs.bh = State.egaDisplayKind;
        regs.bl = 3;     // 256K of adapter memory
        regs.ch = 0;     // feature connector bits
        regs.cl = State.egaDisplayKind ? 0x0B : 0x09;  // switch settings
      } else if (regs.bl == 0x32 && (a == AdapterModel::Mcga || a == AdapterModel::Vga)) {
        regs.al = 0x12;  // video memory access: supported
      }
      break;
    case 0x1C:  // video state buffer size: VGA only
      if (a == AdapterModel::Vga && regs.al == 0x00) {
        regs.al = 0x1C;
        regs.bh = 0;
        regs.bl = 0x0C;
      }
      break;
    default:
      break;  // services no part of the door uses leave the registers alone
  }
}

}  // namespace platform
