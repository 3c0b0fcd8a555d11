// The 2x2 reduction of large pictures for renderers without acceleration.
// Built with -O3 (see CMakeLists.txt) so that the compiler turns the loops
// into vector code: they run on every frame.
#include "sdl/sdl_output.h"

#include <algorithm>

// Where the CPU has AVX2, the loops also get a version for it, picked once at
// load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVI_CLI_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVI_CLI_VECTOR_CLONES
#endif

namespace cli::sdl {

ORVI_CLI_VECTOR_CLONES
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

YuvMatrix yuv_matrix(int source_height, bool full_range) {
  // Coefficients times 2^13; limited range stretches 16..235 to 0..255.
  if (full_range) return {0, 8192, 11485, 2819, 5850, 14516};
  if (source_height <= kSdLines) return {16, 9539, 13075, 3209, 6660, 16525};  // BT.601
  return {16, 9539, 14686, 1747, 4366, 17305};                            // BT.709
}

YuvMatrix yuv_matrix(Colours c) {
  if (!c.bt709) return c.full_range ? yuv_matrix(0, true) : yuv_matrix(0, false);
  if (!c.full_range) return yuv_matrix(kSdLines + 1, false);
  return {0, 8192, 12901, 1534, 3835, 15201};  // full-range BT.709
}

bool rgb_layout(Uint32 format, RgbLayout *out) {
  int bpp = 0;
  Uint32 r = 0, g = 0, b = 0, a = 0;
  if (!SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a) || bpp != 32) return false;
  auto shift_of = [](Uint32 mask, int *shift) {
    if (!mask) return false;
    int s = 0;
    while (!(mask & 1u)) {
      mask >>= 1;
      ++s;
    }
    *shift = s;
    return mask == 0xFFu;
  };
  if (!shift_of(r, &out->r_shift) || !shift_of(g, &out->g_shift) || !shift_of(b, &out->b_shift)) return false;
  out->fill = a;  // opaque where the format has alpha
  return true;
}

ORVI_CLI_VECTOR_CLONES
void halve_to_rgb(const uint8_t *const planes[3], const int strides[3], int w, int h, const YuvMatrix &m,
                  const RgbLayout &layout, uint8_t *dst, int pitch) {
  const int rs = layout.r_shift, gs = layout.g_shift, bs = layout.b_shift;
  const uint32_t fill = layout.fill;
  const int y_off = m.y_off, y_mul = m.y_mul, r_v = m.r_v, g_u = m.g_u, g_v = m.g_v, b_u = m.b_u;
  for (int y = 0; y < h / 2; ++y) {
    const uint8_t *__restrict a = planes[0] + static_cast<ptrdiff_t>(2 * y) * strides[0];
    const uint8_t *__restrict b = a + strides[0];
    // 4:2:0 chroma is already at the halved size: one sample per output pixel.
    const uint8_t *__restrict cu = planes[1] + static_cast<ptrdiff_t>(y) * strides[1];
    const uint8_t *__restrict cv = planes[2] + static_cast<ptrdiff_t>(y) * strides[2];
    uint32_t *__restrict out = reinterpret_cast<uint32_t *>(dst + static_cast<ptrdiff_t>(y) * pitch);
    for (int x = 0; x < w / 2; ++x) {
      const int luma = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2;
      const int c = (luma - y_off) * y_mul + 4096, u = cu[x] - 128, v = cv[x] - 128;
      const int red = std::clamp((c + v * r_v) >> 13, 0, 255);
      const int green = std::clamp((c - u * g_u - v * g_v) >> 13, 0, 255);
      const int blue = std::clamp((c + u * b_u) >> 13, 0, 255);
      out[x] = fill | static_cast<uint32_t>(red) << rs | static_cast<uint32_t>(green) << gs |
               static_cast<uint32_t>(blue) << bs;
    }
  }
}

}  // namespace cli::sdl
