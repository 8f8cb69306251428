#pragma once
// The node as the sysop reaches it from elsewhere: the consoles attached to
// its socket (the screen pushed to them as it changes, their keys, the
// speaker's tones) and the sysop's page command. The host machine hands it
// what the door does through the platform; the door never hears of it.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/console_server.h"
#include "platform/node_status.h"

namespace platform::host {

class AttachedConsoles {
 public:
  using Say = std::function<void(const std::string&)>;

  // image: the screen as the door's own console shows it. say: a message
  // for the sysop (a node that cannot be served, a page command that will
  // not start).
  AttachedConsoles(ConsoleServer::ImageSource image, Say say);

  // Serves the node from now on (CHIMEWELL_RUN_DIR or the default run
  // directory). The node served while waiting for the caller goes on
  // being served, its consoles kept.
  void Serve(int node);
  // Serves the node while the door waits for its caller to connect, before
  // the door has started: listed as waiting for its caller.
  void ServeWhileWaiting(int node);
  WakeSource Source() { return server_.Source(); }
  // The node whose socket is served, 0 when none is.
  int ServedNode() const { return server_.Serving() ? node_ : 0; }

  bool Attached() const { return server_.Attached(); }
  // The screen may have changed: attached consoles get what did, at once
  // (the door waits) or at most every intervalMs (the door is busy).
  void ScreenChanged(uint64_t nowMs, uint64_t intervalMs);
  void Tone(unsigned hertz) { server_.Tone(hertz); }
  void Beep() { server_.Beep(); }
  bool PeekKey(KeyPair& key) const { return server_.PeekKey(key); }
  bool TakeKey(KeyPair& key) { return server_.TakeKey(key); }

  void PageStarted(const std::string& reason);
  void PageEnded(PageOutcome outcome);

  // The door ends: the last screen goes out, consoles are hung up on, the
  // socket is removed; a page still sounding ends with the caller gone.
  void Close();

 private:
  console::StatusReport Status() const;
  void RunCommand(const char* outcome);

  ConsoleServer server_;
  Say say_;
  int node_ = 0;
  uint64_t lastPublishMs_ = 0;
  bool paging_ = false;
  bool waitingForCaller_ = false;
  std::string reason_;
};

}  // namespace platform::host
