#include "platform/node_status.h"

#include "platform/machine.h"

namespace platform {

namespace {
NodeStatusReader Reader = nullptr;
}  // namespace

void ServeNode(uint8_t node, NodeStatusReader reader) {
  Reader = reader;
  CurrentMachine().ServeNode(node);
}

NodeStatusReader CurrentNodeStatusReader() { return Reader; }

void NotePageStart(const ShortString& reason) { CurrentMachine().PageStarted(reason.Str()); }
void NotePageEnd(PageOutcome outcome) { CurrentMachine().PageEnded(outcome); }

}  // namespace platform
