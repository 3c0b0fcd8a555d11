// The 2x2 reduction of large pictures for renderers without acceleration.
// Built with -O3 (see CMakeLists.txt) so that the compiler turns the loop into
// vector averages: it runs on every frame.
#include "sdl/sdl_output.h"

namespace cli::sdl {

void halve_plane(const uint8_t *src, int src_stride, int w, int h, uint8_t *dst, int dst_stride) {
  for (int y = 0; y < h / 2; ++y) {
    const uint8_t *__restrict a = src + static_cast<ptrdiff_t>(2 * y) * src_stride;
    const uint8_t *__restrict b = a + src_stride;
    uint8_t *__restrict out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    for (int x = 0; x < w / 2; ++x) {
      // Rounded averages of the columns, then of the pair: each step is one
      // vector instruction, and the result is within 1 of the exact mean.
      unsigned left = (a[2 * x] + b[2 * x] + 1u) >> 1, right = (a[2 * x + 1] + b[2 * x + 1] + 1u) >> 1;
      out[x] = static_cast<uint8_t>((left + right + 1u) >> 1);
    }
  }
}

}  // namespace cli::sdl
