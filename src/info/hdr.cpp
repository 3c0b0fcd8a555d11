// HDR metadata of video streams: from codec parameters, from frame side data,
// and its JSON form.
#include <cstring>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "backend/backend.h"
#include "core/ffcompat.h"
#include "info/info.h"

namespace {

// Fills an orvi_hdr record from two sources and turns it into JSON. orvi_hdr_from_params clears
// the record and fills it from the codec parameters and stream-level side data, so it has to run
// before orvi_hdr_from_frame, which merges frame side data on top without clearing. Both end by
// deriving the present flag, which orvi_hdr_json tests first; primaries, matrix and range alone do
// not set it.
void update_present(orvi_hdr *h) {
  h->present = (h->transfer_code != 0 || h->has_mastering || h->has_cll || h->has_dovi) ? 1 : 0;
}

// A block shorter than the struct is ignored whole. has_mastering is set even when the block has
// neither primaries nor luminance; those fields then keep their earlier values.
void take_mastering(orvi_hdr *h, const uint8_t *data, size_t size) {
  if (size < sizeof(AVMasteringDisplayMetadata)) return;
  AVMasteringDisplayMetadata m;
  std::memcpy(&m, data, sizeof m);
  h->has_mastering = 1;
  if (m.has_primaries) {
    for (int i = 0; i < 3; ++i) {
      // Only numerators are kept: 34000/50000 is stored as 34000.
      h->prim_x[i] = m.display_primaries[i][0].num;
      h->prim_y[i] = m.display_primaries[i][1].num;
    }
    h->wp_x = m.white_point[0].num;
    h->wp_y = m.white_point[1].num;
  }
  if (m.has_luminance) {
    h->min_lum = m.min_luminance.num;
    h->max_lum = m.max_luminance.num;
  }
}

void take_cll(orvi_hdr *h, const uint8_t *data, size_t size) {
  if (size < sizeof(AVContentLightMetadata)) return;
  AVContentLightMetadata c;
  std::memcpy(&c, data, sizeof c);
  h->has_cll = 1;
  h->max_cll = c.MaxCLL;
  h->max_fall = c.MaxFALL;
}

// FFmpeg 5.1's record is 8 bytes; what matters is that the fields read fit.
constexpr size_t kDoviNeeded = offsetof(AVDOVIDecoderConfigurationRecord, dv_bl_signal_compatibility_id) +
                               sizeof(uint8_t);

void take_dovi_conf(orvi_hdr *h, const uint8_t *data, size_t size) {
  if (size < kDoviNeeded) return;
  AVDOVIDecoderConfigurationRecord d{};
  // Copies at most the size of the local struct, so a longer record is cut and the tail of a
  // shorter one stays zero from the initialiser.
  std::memcpy(&d, data, size < sizeof d ? size : sizeof d);
  h->has_dovi = 1;
  h->dovi_profile = d.dv_profile;
  h->dovi_level = d.dv_level;
  h->dovi_rpu_present = d.rpu_present_flag;
  h->dovi_bl_compatibility_id = d.dv_bl_signal_compatibility_id;
}

}  // namespace

void orvi_hdr_from_params(orvi_stream *s) {
  if (!s) return;
  orvi_hdr *h = &s->hdr;
  // Cleared before the video check, so a stream of another kind ends with an all-zero record,
  // which prints as null.
  std::memset(h, 0, sizeof *h);
  if (!s->st || s->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const AVCodecParameters *par = s->st->codecpar;
  h->primaries = orvi_enum_value(par->color_primaries);
  h->matrix = orvi_enum_value(par->color_space);
  h->full_range = orvi_enum_value(par->color_range) == AVCOL_RANGE_JPEG ? 1 : 0;
  const int trc = orvi_enum_value(par->color_trc);
  // PQ gives 1, HLG gives 2 and every other transfer 0, the value that does not count towards
  // present.
  h->transfer_code = trc == AVCOL_TRC_SMPTE2084 ? 1 : trc == AVCOL_TRC_ARIB_STD_B67 ? 2 : 0;
  size_t size = 0;
  if (const uint8_t *d = orvi_stream_side_data(s->st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size))
    take_mastering(h, d, size);
  if (const uint8_t *d = orvi_stream_side_data(s->st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size))
    take_cll(h, d, size);
  if (const uint8_t *d = orvi_stream_side_data(s->st, AV_PKT_DATA_DOVI_CONF, &size))
    take_dovi_conf(h, d, size);
  update_present(h);
  // This flag lies outside the hdr record, so the memset above does not reach it.
  s->hdr10plus_present = 0;
}

void orvi_hdr_from_frame(orvi_player *p, orvi_stream *s, const AVFrame *frame) {
  if (!s || !frame || frame->nb_side_data <= 0) return;
  orvi_hdr *h = &s->hdr;
  for (int i = 0; i < frame->nb_side_data; ++i) {
    const AVFrameSideData *sd = frame->side_data[i];
    if (!sd || !sd->data || sd->size == 0) continue;
    switch (sd->type) {
      case AV_FRAME_DATA_DOVI_RPU_BUFFER:
      case AV_FRAME_DATA_DOVI_METADATA:
        // Only presence is noted here; profile, level and compatibility id stay as the
        // configuration record left them, or zero without one.
        h->has_dovi = 1;
        h->dovi_rpu_present = 1;
        break;
      case AV_FRAME_DATA_CONTENT_LIGHT_LEVEL: take_cll(h, sd->data, sd->size); break;
      case AV_FRAME_DATA_MASTERING_DISPLAY_METADATA: take_mastering(h, sd->data, sd->size); break;
      // Kept on the stream, so it affects neither present nor the JSON.
      case AV_FRAME_DATA_DYNAMIC_HDR_PLUS: s->hdr10plus_present = 1; break;
      default: break;
    }
  }
  update_present(h);
  // Runs for any frame with side data, even if none of it was HDR or nothing changed.
  if (p) orvi_backend_video_set_hdr(p, h);
}

// FFmpeg attaches such metadata to frames from HEVC's SEI messages and RPUs
// and from AV1's metadata units. H.264 streams carry the same SEI messages,
// which only newer decoders pass on; other codecs have none.
bool orvi_hdr_in_frames(const AVCodecParameters *par) {
  if (!par) return false;
  if (par->codec_id == AV_CODEC_ID_H264) return orvi_h264_frames_carry_hdr;
  return par->codec_id == AV_CODEC_ID_HEVC || par->codec_id == AV_CODEC_ID_AV1;
}

void orvi_hdr_json(orvi_buf *b, const orvi_hdr *h) {
  if (!h->present) {
    orvi_buf_puts(b, "null");
    return;
  }
  // "sdr" can appear in a non-null object: light levels with transfer code 0 still set present.
  const char *tr = h->transfer_code == 1 ? "pq" : h->transfer_code == 2 ? "hlg" : "sdr";
  // These members are written unconditionally and the brace stays open, so each optional block
  // below can start with a comma.
  orvi_buf_printf(b,
                  "{\"transfer\":\"%s\",\"transfer_code\":%d,\"primaries\":%d,\"matrix\":%d,"
                  "\"full_range\":%d",
                  tr, h->transfer_code, h->primaries, h->matrix, h->full_range);
  if (h->has_mastering)
    orvi_buf_printf(b,
                    ",\"mastering\":{\"prim_x\":[%d,%d,%d],\"prim_y\":[%d,%d,%d],\"wp_x\":%d,"
                    "\"wp_y\":%d,\"min_lum\":%lld,\"max_lum\":%lld}",
                    h->prim_x[0], h->prim_x[1], h->prim_x[2], h->prim_y[0], h->prim_y[1],
                    h->prim_y[2], h->wp_x, h->wp_y, static_cast<long long>(h->min_lum),
                    static_cast<long long>(h->max_lum));
  if (h->has_cll)
    orvi_buf_printf(b, ",\"cll\":{\"max_cll\":%d,\"max_fall\":%d}", static_cast<int>(h->max_cll),
                    static_cast<int>(h->max_fall));
  if (h->has_dovi)
    orvi_buf_printf(b,
                    ",\"dovi\":{\"profile\":%d,\"level\":%d,\"bl_compatibility_id\":%d,"
                    "\"rpu_present\":%d}",
                    h->dovi_profile, h->dovi_level, h->dovi_bl_compatibility_id,
                    h->dovi_rpu_present);
  // Closes the object opened by the first printf; the null path has already returned.
  orvi_buf_puts(b, "}");
}
