#pragma once
// The speaker's sound as samples: the 8253 drives the PC speaker with a square
// wave, so recordings and sound cards play one too.

#include <cstddef>
#include <cstdint>

namespace platform::host {

// The pitch of the BIOS bell (timer divisor 533h) and how long it sounds.
constexpr unsigned BellHz = 896;
constexpr unsigned BellMs = 125;

class SquareWave {
 public:
  SquareWave(unsigned rate, int16_t amplitude) : rate_(rate), amplitude_(amplitude) {}

  // The next count samples of a tone of hertz (0 is silence). The phase runs
  // on across calls, so a tone split over several buffers has no seams.
  void Fill(int16_t* samples, size_t count, unsigned hertz);
  void Restart() { phase_ = 0; }

 private:
  unsigned rate_;
  int16_t amplitude_;
  double phase_ = 0;  // 0 up to 1: the first half high, the second low
};

}  // namespace platform::host
