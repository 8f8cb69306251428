#include "platform/host/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/terminfo.h"

namespace platform::host {

namespace {

// Terminals whose keys above F10 follow the VT220: Shift-F1 is F11.
KeyLayout LayoutOf(const char* term) {
  if (term == nullptr) return KeyLayout::Xterm;
  for (const char* prefix : {"rxvt", "linux", "putty", "Eterm", "vt220"})
    if (std::strncmp(term, prefix, std::strlen(prefix)) == 0) return KeyLayout::Vt220Shift;
  return KeyLayout::Xterm;
}

// The terminal's own key strings. Its shifted and control function keys are
// taken only where the entry numbers them twelve to a row (kf13 is Shift-F1);
// an entry that gives kf13 as the VT220's F13 counts ten to a row, and the
// built-in forms read those keys.
void AddTerminfoKeys(KeyDecoder& decoder) {
  char name[8];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(name, sizeof name, "kf%d", i + 1);
    decoder.AddSequence(TerminfoString(name), {0, static_cast<uint8_t>(scan::F1 + i)});
  }
  std::string kf13 = TerminfoString("kf13");
  if (!kf13.empty() && kf13 != "\x1b[25~") {
    for (int i = 0; i < 10; ++i) {
      std::snprintf(name, sizeof name, "kf%d", i + 13);
      decoder.AddSequence(TerminfoString(name), {0, static_cast<uint8_t>(scan::ShiftF1 + i)});
      std::snprintf(name, sizeof name, "kf%d", i + 25);
      decoder.AddSequence(TerminfoString(name), {0, static_cast<uint8_t>(scan::CtrlF1 + i)});
      std::snprintf(name, sizeof name, "kf%d", i + 49);
      decoder.AddSequence(TerminfoString(name), {0, static_cast<uint8_t>(scan::AltF1 + i)});
    }
  }
  struct Named {
    const char* capability;
    KeyPair key;
  };
  static const Named named[] = {
      {"khome", {0, scan::Home}},   {"kend", {0, scan::End}},    {"kpp", {0, scan::PageUp}},
      {"knp", {0, scan::PageDown}}, {"kcuu1", {0, scan::Up}},    {"kcud1", {0, scan::Down}},
      {"kcub1", {0, scan::Left}},   {"kcuf1", {0, scan::Right}}, {"kich1", {0, scan::Insert}},
      {"kdch1", {0, scan::Delete}}, {"kcbt", {0, scan::Tab}},    {"kent", {13, scan::Enter}},
  };
  for (const Named& n : named) decoder.AddSequence(TerminfoString(n.capability), n.key);
}

}  // namespace

void HostKeyboard::LoadKeys(const char* term, bool haveEntry) {
  decoder_ = KeyDecoder(LayoutOf(term));
  if (haveEntry) AddTerminfoKeys(decoder_);
}

void HostKeyboard::Open() {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) return;
  terminal_ = isatty(STDIN_FILENO) == 1;
  if (terminal_ || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    open_ = true;
    pollable_ = true;
  } else if (S_ISREG(st.st_mode)) {
    open_ = true;  // a file of keys: always readable, so never waited on
  }
  // /dev/null and the like: no keyboard.
  if (terminal_ && tcgetattr(STDIN_FILENO, &savedModes_) == 0) {
    haveSavedModes_ = true;
    ApplyRawModes();
  }
}

void HostKeyboard::ApplyRawModes() {
  knownBytes_ = 0;  // whoever had the terminal while we were stopped may have read it
  if (!haveSavedModes_) return;
  termios raw = savedModes_;
  // Every key reaches the door as typed: no echo, no line editing, Ctrl-C,
  // Ctrl-Z, Ctrl-S and Ctrl-Q are keys. Output processing stays as it was;
  // the drawing never relies on it.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | INPCK | PARMRK));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed ahead stay in the queue.
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void HostKeyboard::Restore() {
  if (haveSavedModes_) tcsetattr(STDIN_FILENO, TCSANOW, &savedModes_);
}

bool HostKeyboard::Peek(KeyPair& key) {
  if (decoder_.Pending()) decoder_.Expire(nowMs_());
  if (decoder_.HasKey()) {
    key = decoder_.FrontKey();
    return true;
  }
  // A begun sequence or unread bytes: a key waits, and it stays where it is
  // (in the terminal's queue) until the door takes it.
  key = KeyPair{};
  if (decoder_.Pending()) return true;
  if (!open_) return false;
  // Found empty, the queue is asked again only once the wait has seen it
  // readable: a door polling for keys costs no system call.
  if (pollable_ && !mayHaveBytes_) return false;
  if (knownBytes_ > 0) return true;
  long waiting = BytesWaiting();
  if (waiting == 0) mayHaveBytes_ = false;
  if (waiting >= 0) return waiting > 0;
  // An input that cannot say how much it holds is read to find out.
  ReadKeyBytes();
  if (decoder_.HasKey()) key = decoder_.FrontKey();
  return decoder_.HasKey() || decoder_.Pending();
}

bool HostKeyboard::Take(KeyPair& key) {
  if (decoder_.Pending()) decoder_.Expire(nowMs_());
  if (!decoder_.HasKey() && (mayHaveBytes_ || !pollable_)) ReadKeyBytes();
  return decoder_.TakeKey(key);
}

WakeSource HostKeyboard::Source() {
  return {[this](WaitKind) {
            // Watched in timed pauses too, so that a key pressed during one
            // is seen after it. Bytes already waiting are the door's to
            // take: waiting on them would spin.
            if (open_ && pollable_ && !mayHaveBytes_) return WakeSource::Watch{STDIN_FILENO, POLLIN};
            return WakeSource::Watch{};
          },
          [this](short revents) {
            mayHaveBytes_ = true;
            // Readable with nothing to read: the writer closed the pipe or the
            // terminal hung up.
            if ((revents & POLLIN) == 0 || BytesWaiting() == 0) Close();
          }};
}

long HostKeyboard::BytesWaiting() const {
  int count = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &count) != 0) return -1;
  return count;
}

// Reads the keyboard one byte at a time, only until one key is decoded, so
// the keys after it stay unread. The queue is asked how much it holds only
// once the bytes it last said it held are read.
void HostKeyboard::ReadKeyBytes() {
  while (open_ && !decoder_.HasKey()) {
    if (knownBytes_ == 0) {
      long waiting = BytesWaiting();
      if (waiting == 0) {
        mayHaveBytes_ = false;
        break;
      }
      if (waiting < 0) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      } else {
        knownBytes_ = waiting;
      }
    }
    unsigned char byte;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      if (knownBytes_ > 0) --knownBytes_;
      decoder_.Feed(byte, nowMs_());
    } else if (n == 0) {
      Close();
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      knownBytes_ = 0;
      break;
    } else {
      Close();
    }
  }
  decoder_.Expire(nowMs_());
}

// The input ended: what was begun is resolved, and it is never waited on again.
void HostKeyboard::Close() {
  open_ = false;
  knownBytes_ = 0;
  decoder_.Flush();
}

}  // namespace platform::host
