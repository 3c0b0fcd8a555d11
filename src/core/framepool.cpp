// Picture buffers for the software video decoders, carved from memory the
// kernel may back with 2 MiB pages.
//
// Motion compensation reads the reference pictures all over: with 4 KiB pages
// a 1080p picture spans about 760 of them and a few references overflow the
// TLB; on 2 MiB pages a 1080p H.264 decode takes about a twentieth less
// time. The planes are laid out by the rules FFmpeg's own buffers follow
// (its alignment of the coded size and of every line, 64-byte plane starts,
// padding after each plane), so the decoded pictures are the same to the bit.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "core/core.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;
// Buffers one pool carves (decoders hold about 20 at most); any more come from
// FFmpeg's allocator.
constexpr int kSlots = 32;
constexpr size_t kAlign = 64;  // plane starts, as av_malloc aligns for AVX-512
constexpr size_t kPad = 16 + kAlign;  // after each plane, as FFmpeg's buffers have

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// An address range reserved for one pool's buffers, made usable 2 MiB at a
// time as buffers are carved, so that little more than what the decoder uses
// is committed. It lives as long as its pool, which FFmpeg frees once the
// pool was let go and its last buffer came back.
struct arena {
  uint8_t *map = nullptr;   // as mapped
  size_t map_len = 0;
  uint8_t *base = nullptr;  // 2 MiB aligned, in map
  size_t slot = 0;          // bytes per buffer, whole pages
  size_t open = 0;          // bytes from base made usable
  int used = 0;
};

void arena_free(void *opaque) {
  auto *a = static_cast<arena *>(opaque);
  munmap(a->map, a->map_len);
  delete a;
}

void slot_release(void *, uint8_t *) {}  // the arena owns the memory

AVBufferRef *arena_alloc(void *opaque, size_t size) {
  auto *a = static_cast<arena *>(opaque);
  if (a->used == kSlots) return nullptr;
  uint8_t *at = a->base + static_cast<size_t>(a->used) * a->slot;
  // Opened to the next 2 MiB boundary: a huge page is only made where the
  // whole of it is open when it is first touched.
  const size_t end = round_up((static_cast<size_t>(a->used) + 1) * a->slot, kHugePage);
  if (end > a->open) {
    if (mprotect(a->base + a->open, end - a->open, PROT_READ | PROT_WRITE) != 0) return nullptr;
    a->open = end;
  }
  AVBufferRef *b = av_buffer_create(at, size, slot_release, nullptr, 0);
  if (b) a->used++;
  return b;
}

arena *arena_new(size_t buffer_size) {
  const size_t slot = round_up(buffer_size, kPage);
  if (slot == 0 || slot > (SIZE_MAX - 2 * kHugePage) / kSlots) return nullptr;
  const size_t reserved = round_up(slot * kSlots, kHugePage);
  const size_t len = reserved + kHugePage;  // room to align the start
  // Reserved without access (and so without commitment), then opened as the
  // pool grows.
  void *m = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  auto *a = new (std::nothrow) arena;
  if (!a) {
    munmap(m, len);
    return nullptr;
  }
  a->map = static_cast<uint8_t *>(m);
  a->map_len = len;
  a->base = reinterpret_cast<uint8_t *>(round_up(reinterpret_cast<uintptr_t>(m), kHugePage));
  a->slot = slot;
#ifdef MADV_HUGEPAGE
  madvise(a->base, reserved, MADV_HUGEPAGE);  // a hint: without it, small pages
#endif
  return a;
}

// The pool of one decoder and the layout of its pictures.
struct frame_pool {
  AVBufferPool *pool = nullptr;              // none: the geometry is left to FFmpeg
  int width = -1, height = -1, format = -1;  // the geometry the layout is for
  int linesize[4] = {};
  size_t offset[4] = {};
  int planes = 0;
};

// Lays out pictures of the frame's geometry as FFmpeg's own get_buffer2
// would, and starts a pool for them. False for what is left to FFmpeg:
// hardware, palette and bitstream formats, or no memory to reserve.
bool lay_out(frame_pool *fp, AVCodecContext *c, const AVFrame *f) {
  if (f->width == fp->width && f->height == fp->height && f->format == fp->format) return fp->pool != nullptr;
  av_buffer_pool_uninit(&fp->pool);  // buffers still out keep it until they come back
  fp->width = f->width;
  fp->height = f->height;
  fp->format = f->format;
  const auto format = static_cast<AVPixelFormat>(f->format);
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
    return false;
  if (f->width <= 0 || f->height <= 0) return false;
  int w = f->width, h = f->height;
  int line_align[AV_NUM_DATA_POINTERS];
  avcodec_align_dimensions2(c, &w, &h, line_align);
  int lines[4] = {};
  for (;;) {  // widen until every line length is a multiple of its alignment
    if (av_image_fill_linesizes(lines, format, w) < 0) return false;
    bool aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && (line_align[i] <= 0 || lines[i] % line_align[i] == 0);
    if (aligned) break;
    w += w & ~(w - 1);
  }
  ptrdiff_t lines_p[4];
  for (int i = 0; i < 4; ++i) lines_p[i] = lines[i];
  size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, format, h, lines_p) < 0) return false;
  size_t total = 0;
  fp->planes = 0;
  for (int i = 0; i < 4 && sizes[i]; ++i) {
    fp->offset[i] = total;
    fp->linesize[i] = lines[i];
    total += round_up(sizes[i] + kPad, kAlign);
    fp->planes = i + 1;
  }
  if (fp->planes == 0) return false;
  arena *a = arena_new(total);
  if (!a) return false;
  fp->pool = av_buffer_pool_init2(total, a, arena_alloc, arena_free);
  if (!fp->pool) arena_free(a);
  return fp->pool != nullptr;
}

int frame_pool_get_buffer(AVCodecContext *c, AVFrame *f, int flags) {
  auto *fp = static_cast<frame_pool *>(c->opaque);
  if (!lay_out(fp, c, f)) return avcodec_default_get_buffer2(c, f, flags);
  AVBufferRef *b = av_buffer_pool_get(fp->pool);
  if (!b) return avcodec_default_get_buffer2(c, f, flags);  // all slots out, or no memory
  f->buf[0] = b;
  for (int i = 0; i < fp->planes; ++i) {
    f->data[i] = b->data + fp->offset[i];
    f->linesize[i] = fp->linesize[i];
  }
  for (int i = fp->planes; i < AV_NUM_DATA_POINTERS; ++i) {
    f->data[i] = nullptr;
    f->linesize[i] = 0;
  }
  f->extended_data = f->data;
  return 0;
}

}  // namespace

void orvi_frame_pool_install(AVCodecContext *c) {
  if (!c || c->codec_type != AVMEDIA_TYPE_VIDEO || !c->codec || !(c->codec->capabilities & AV_CODEC_CAP_DR1))
    return;
  if (c->get_buffer2 != avcodec_default_get_buffer2) return;
  auto *fp = new (std::nothrow) frame_pool;
  if (!fp) return;  // FFmpeg's own buffers then
  c->opaque = fp;
  c->get_buffer2 = frame_pool_get_buffer;
  // No frame threads are started; saying so keeps FFmpeg from warning that a
  // custom allocator is not marked thread-safe.
  c->thread_type = FF_THREAD_SLICE;
}

void orvi_video_decoder_threads(AVCodecContext *c, int32_t threads) {
  if (!c) return;
  if (threads == 1) {
    c->thread_count = 1;  // the library starts no threads
    orvi_frame_pool_install(c);
    return;
  }
  // The pool's layout is kept without a lock, and frame threads ask for
  // pictures from their own threads.
  c->thread_count = threads;
  c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

bool orvi_frame_pool_installed(const AVCodecContext *c) { return c && c->get_buffer2 == frame_pool_get_buffer; }

void orvi_codec_context_free(AVCodecContext **c) {
  if (!c || !*c) return;
  frame_pool *fp = orvi_frame_pool_installed(*c) ? static_cast<frame_pool *>((*c)->opaque) : nullptr;
  avcodec_free_context(c);
  if (fp) {
    av_buffer_pool_uninit(&fp->pool);
    delete fp;
  }
}
