#pragma once
// The door's side of the node's console socket. Consoles that attach are
// sent the screen as it changes and the speaker's tones, and their keys join
// the keyboard buffer's queue; a console asking for the list gets the node's
// status and is hung up on. While nobody is attached the door pays for
// nothing but one descriptor in its wait.
//
// Bounded, so that no one with access to the socket can starve the door:
// at most MaxConsoles connections at once (more are told the node is full),
// GreetingLimitMs for a connection to say what it wants, and a connection is
// taken only while SpareDescriptors stay free for the door's own files (the
// write-back of SXDOOR.n, the capture). When accept fails for want of a
// descriptor, the listener rests until one is freed or AcceptRetryMs pass.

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
  static constexpr size_t MaxConsoles = 8;
  static constexpr uint64_t GreetingLimitMs = 5000;
  static constexpr int SpareDescriptors = 16;
  static constexpr uint64_t AcceptRetryMs = 1000;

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
  // Sends what changed on the screen to every attached console.
  void Publish();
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
  void Refuse(int fd, const std::string& reason);
  // Whether the door keeps SpareDescriptors free with fd taken.
  bool DescriptorsToSpare(int fd) const;
  void RestListener(uint64_t nowMs);
  void WakeListener();
  // Closes connections that did not say what they want in time and wakes a
  // resting listener when its time has come; answers when it next has to.
  uint64_t Expire(uint64_t nowMs);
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
  bool listenerResting_ = false;
  uint64_t listenerWakesMs_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  int attachedCount_ = 0;
  bool pumping_ = false;
  console::ScreenCopy published_;  // what every attached console shows
  std::deque<KeyPair> keys_;
};

}  // namespace platform::host
