#include "support/recording_backend.h"

#include <cstring>

namespace {

RecordingBackend *self(void *user) { return static_cast<RecordingBackend *>(user); }

constexpr int64_t kNoPts = INT64_MIN;  // AV_NOPTS_VALUE

std::string ts(int64_t v) { return v == kNoPts ? "nopts" : std::to_string(v); }

std::string str(const char *s) { return s ? s : "(null)"; }

std::string size_of(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

int hw_probe(void *u, const orvi_stream_desc *d) {
  auto *r = self(u);
  r->record("hw_probe", "hw_probe " + str(d ? d->codec_name : nullptr) + " " +
                            (d ? size_of(d->width, d->height) : "none"));
  return r->hw_probe_result;
}

void *hw_open(void *u, const orvi_stream_desc *d) {
  auto *r = self(u);
  r->record("hw_open", "hw_open " + str(d ? d->codec_name : nullptr) + " " +
                           (d ? size_of(d->width, d->height) : "none"));
  if (d) {
    r->echo_tb_num = d->time_base_num;
    r->echo_tb_den = d->time_base_den;
    r->echo_width = d->width;
    r->echo_height = d->height;
  }
  return r->hw_open_result;
}

int32_t hw_submit(void *u, void *, const uint8_t *, int32_t size, int64_t pts, int64_t dts,
                  int32_t keyframe) {
  auto *r = self(u);
  r->record("hw_submit", "hw_submit " + std::to_string(size) + " " + ts(pts) + " " + ts(dts) + " " +
                             std::to_string(keyframe));
  if (r->hw_echo && r->hw_submit_result >= 0) {
    orvi_hw_frame f{};
    f.handle = reinterpret_cast<void *>(static_cast<intptr_t>(++r->echo_serial));
    f.width = r->echo_width;
    f.height = r->echo_height;
    f.pts_ticks = pts == kNoPts || r->echo_tb_den == 0
                      ? 0
                      : static_cast<int64_t>(static_cast<double>(pts) * r->echo_tb_num *
                                             10000000.0 / r->echo_tb_den);
    r->hw_frames.push_back(f);
  }
  return r->hw_submit_result;
}

int32_t hw_receive(void *u, void *, orvi_hw_frame *out) {
  auto *r = self(u);
  int32_t result = r->hw_receive_result;
  if (!r->hw_frames.empty() && out) {
    *out = r->hw_frames.front();
    r->hw_frames.pop_front();
    result = 0;
  }
  r->record("hw_receive", "hw_receive -> " + std::to_string(result));
  return result;
}

int hw_flush(void *u, void *) {
  auto *r = self(u);
  r->record("hw_flush", "hw_flush");
  return r->hw_flush_result;
}

void hw_close(void *u, void *) { self(u)->record("hw_close", "hw_close"); }

void hw_frame_free(void *u, orvi_hw_frame *f) {
  self(u)->record("hw_frame_free", "hw_frame_free " + (f ? std::to_string(f->pts_ticks) : "none"));
}

int video_present(void *u, const orvi_hw_frame *hw, const orvi_video_frame *sw, int64_t pts,
                  int64_t duration) {
  auto *r = self(u);
  std::string text = "video_present ";
  if (hw) {
    r->last_hw_frame = *hw;
    text += "hw " + size_of(hw->width, hw->height);
  } else if (sw) {
    r->last_sw_frame = *sw;
    text += "sw " + size_of(sw->width, sw->height) + " " + std::to_string(sw->format);
  } else {
    text += "none";
  }
  r->present_pts.push_back(pts);
  r->record("video_present", text + " " + ts(pts) + " " + std::to_string(duration));
  return 0;
}

int video_set_hdr(void *u, const orvi_hdr *h) {
  auto *r = self(u);
  if (h) r->last_hdr = *h;
  r->record("video_set_hdr", "video_set_hdr " + (h ? std::to_string(h->transfer_code) : "none"));
  return 0;
}

int32_t audio_configure(void *u, int32_t rate, int32_t channels, int32_t fmt, const char *layout) {
  auto *r = self(u);
  r->record("audio_configure", "audio_configure " + std::to_string(rate) + " " +
                                   std::to_string(channels) + " " + std::to_string(fmt) + " " +
                                   str(layout));
  return r->audio_configure_result;
}

int audio_write(void *u, uint8_t *const *planes, const int32_t *sizes, int32_t samples, int64_t pts) {
  auto *r = self(u);
  const int32_t size = sizes ? sizes[0] : 0;
  if (planes && planes[0] && size > 0) r->audio_bytes.insert(r->audio_bytes.end(), planes[0], planes[0] + size);
  r->audio_samples += samples;
  r->record("audio_write", "audio_write " + std::to_string(samples) + " " + std::to_string(size) + " " +
                               std::to_string(pts));
  return 0;
}

int64_t audio_clock(void *u) {
  auto *r = self(u);
  r->record("audio_clock", "audio_clock -> " + std::to_string(r->audio_clock_result));
  return r->audio_clock_result;
}

int audio_flush(void *u) {
  self(u)->record("audio_flush", "audio_flush");
  return 0;
}

int subtitle_overlay(void *u, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride, int32_t x,
                     int32_t y, int64_t start, int64_t duration) {
  auto *r = self(u);
  r->last_overlay.clear();
  if (rgba && h > 0 && stride > 0)
    r->last_overlay.assign(rgba, rgba + static_cast<size_t>(h) * static_cast<size_t>(stride));
  r->record("subtitle_overlay", "subtitle_overlay " + size_of(w, h) + " " + std::to_string(stride) + " " +
                                    std::to_string(x) + "," + std::to_string(y) + " " +
                                    std::to_string(start) + " " + std::to_string(duration));
  return 0;
}

int subtitle_clear(void *u) {
  self(u)->record("subtitle_clear", "subtitle_clear");
  return 0;
}

int32_t audio_configure_ex(void *u, int32_t rate, int32_t channels, int32_t fmt, const char *layout,
                           const char *codec, const uint8_t *, int32_t extradata_size) {
  auto *r = self(u);
  r->record("audio_configure_ex", "audio_configure_ex " + std::to_string(rate) + " " +
                                      std::to_string(channels) + " " + std::to_string(fmt) + " " +
                                      str(layout) + " " + str(codec) + " " +
                                      std::to_string(extradata_size));
  return r->audio_configure_ex_result;
}

int audio_discontinuity(void *u, int64_t position) {
  self(u)->record("audio_discontinuity", "audio_discontinuity " + std::to_string(position));
  return 0;
}

}  // namespace

RecordingBackend::RecordingBackend(uint32_t abi, const char *name) {
  table.abi = abi;
  table.name = name;
  table.user = this;
  table.hw_probe = hw_probe;
  table.hw_open = hw_open;
  table.hw_submit = hw_submit;
  table.hw_receive = hw_receive;
  table.hw_flush = hw_flush;
  table.hw_close = hw_close;
  table.hw_frame_free = hw_frame_free;
  table.video_present = video_present;
  table.video_set_hdr = video_set_hdr;
  table.audio_configure = audio_configure;
  table.audio_write = audio_write;
  table.audio_clock = audio_clock;
  table.audio_flush = audio_flush;
  table.subtitle_overlay = subtitle_overlay;
  table.subtitle_clear = subtitle_clear;
  table.audio_configure_ex = audio_configure_ex;
  table.audio_discontinuity = audio_discontinuity;
}

void RecordingBackend::record(const std::string &slot, const std::string &text) {
  calls.push_back(text);
  ++counts[slot];
}

int RecordingBackend::count(std::string_view slot) const {
  auto it = counts.find(std::string(slot));
  return it == counts.end() ? 0 : it->second;
}

std::vector<std::string> RecordingBackend::calls_named(
    std::initializer_list<std::string_view> slots) const {
  std::vector<std::string> out;
  for (const std::string &c : calls) {
    std::string_view name(c);
    name = name.substr(0, name.find(' '));
    for (std::string_view s : slots)
      if (name == s) {
        out.push_back(c);
        break;
      }
  }
  return out;
}

void RecordingBackend::clear() {
  calls.clear();
  counts.clear();
  last_hdr = {};
  last_sw_frame = {};
  last_hw_frame = {};
  last_overlay.clear();
  audio_bytes.clear();
  audio_samples = 0;
  present_pts.clear();
}
