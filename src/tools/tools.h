// Offline tools: the frame grab, frame checksums and combine. The exported
// functions are in the files named below; this header holds what they share
// and what the tests reach directly.
#pragma once

#include <cstdint>

#include "core/player.h"

struct AVFrame;
struct SwsContext;

// ---- grab.cpp ----------------------------------------------------------------

// A bilinear scaler from the frame's size and pixel format to width x height
// in dst_format, with the frame's colour matrix and range applied as
// FFmpeg's scale filter applies them; nullptr when it cannot be made.
SwsContext *orvi_grab_scaler(const AVFrame *frame, int width, int height, int dst_format);
// Writes a width x height RGBA picture to path as PNG: 1 written; 0 the PNG
// path is unavailable (no encoder, an allocation, encoding, or the file
// cannot be opened) and nothing was written; -11 a write or the close failed,
// with "grab: cannot write <path>" recorded.
int orvi_grab_write_png(orvi_player *p, const char *path, const uint8_t *rgba, int width,
                        int height);
// Writes the picture as binary PPM (alpha dropped): 2, or -11 with the
// message above when the file cannot be opened, written or closed.
int orvi_grab_write_ppm(orvi_player *p, const char *path, const uint8_t *rgba, int width,
                        int height);

// True when both paths name one existing file (same device and inode), so
// that writing the one would destroy the other.
bool orvi_tools_same_file(const char *a, const char *b);

// ---- framemd5.cpp ------------------------------------------------------------
//
// orvi_framemd5 and orvi_framemd5_text (exported).

struct AVFormatContext;

// ---- combine.cpp -------------------------------------------------------------
//
// orvi_combine and orvi_combine_last_error (exported).
