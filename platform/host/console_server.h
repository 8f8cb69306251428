#pragma once
// The door's side of the node's console socket. Consoles that attach are
// sent the screen as it changes and the speaker's tones, and their keys join
// the keyboard buffer's queue; a console asking for the list gets the node's
// status and is hung up on. While nobody is attached the door pays for
// nothing but one descriptor in its wait.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/console_protocol.h"
#include "platform/host/terminal_screen.h"
#include "platform/host/wake_sources.h"
#include "platform/machine.h"

namespace platform::host {

class ConsoleServer {
 public:
  using ImageSource = std::function<ScreenImage()>;
  using StatusSource = std::function<console::StatusReport()>;

  ConsoleServer(ImageSource image, StatusSource status);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Serves the node from the run directory. A node served by a door still
  // running is left to it; a socket left by a dead door is replaced. False,
  // with a message for the sysop, when the node cannot be served (the door
  // runs on without a socket).
  bool Open(int node, const std::string& runDirectory, std::string& message);
  // Hangs up on every console and removes the socket.
  void Close();
  bool Serving() const { return listener_ >= 0; }

  // Something is watching.
  bool Attached() const { return attachedCount_ > 0; }
  // Sends what changed on the screen, and the status when it changed, to
  // every attached console.
  void Publish();
  // Sends the status to every attached console when it changed.
  void PublishStatus();
  void Tone(unsigned hertz);
  void Beep();

  // Keys the consoles sent, oldest first (at most 16 held, as the BIOS
  // buffer; a console's further keys wait in its socket).
  bool PeekKey(KeyPair& key) const;
  bool TakeKey(KeyPair& key);

  // Accepts, reads and writes whatever is ready, without waiting.
  void Pump();
  // The socket as a source of the host's waits.
  WakeSource Source();

 private:
  struct Client;
  void Accept();
  void Serve(Client& client, uint32_t events);
  void ReadFrom(Client& client);
  void Handle(Client& client, uint8_t type, const std::string& payload);
  void Queue(Client& client, const std::string& bytes);
  void Flush(Client& client);
  void Broadcast(const std::string& bytes);
  void Watch(Client& client);
  void MoveHeldKeys();
  void Drop(size_t index);
  void DropClosed();

  ImageSource image_;
  StatusSource status_;
  int node_ = 0;
  std::string socketPath_;
  int listener_ = -1, lock_ = -1, epoll_ = -1;
  std::vector<std::unique_ptr<Client>> clients_;
  int attachedCount_ = 0;
  bool pumping_ = false;
  console::ScreenCopy published_;  // what every attached console shows
  console::StatusReport publishedStatus_;  // the status they were sent last
  std::deque<KeyPair> keys_;
};

}  // namespace platform::host
