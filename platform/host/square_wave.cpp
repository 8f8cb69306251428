/*
 * Turns a pitch into samples by advancing a stored phase that carries over between calls.
 */
#include "platform/host/square_wave.h"

namespace platform::host {

void SquareWave::Fill(int16_t* samples, size_t count, unsigned hertz) {
  if (hertz == 0) {
    for (size_t i = 0; i < count; ++i) samples[i] = 0;
    return;
  }
  const double step = static_cast<double>(hertz) / rate_;
  for (size_t i = 0; i < count; ++i) {
    samples[i] = phase_ < 0.5 ? amplitude_ : static_cast<int16_t>(-amplitude_);
    phase_ += step;
    // Keeping the remainder stops the pitch drifting when a cycle is not whole samples.
    if (phase_ >= 1.0) phase_ -= 1.0;
  }
}

}  // namespace platform::host
