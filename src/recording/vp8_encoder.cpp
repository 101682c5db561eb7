/*
 * Turns packed 32-bit pictures into VP8 frames with libvpx, one call per picture. The constructor
 * configures one codec context and allocates one I420 buffer; each encode call converts the
 * picture into that buffer, gives it a strictly rising millisecond time and copies out the packets
 * that result. The codec and the last time carry over between calls, so pictures must come one
 * after another, in the order they are shown.
 */
#include "recording/vp8_encoder.hpp"

#include <libyuv/convert.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "recording/recording_error.hpp"

namespace kavro {

namespace {

// About 3 MB a minute at most for a screen that keeps changing; a still one costs almost nothing.
constexpr unsigned kBitrateKbps = 400;

}  // namespace

struct Vp8Encoder::State {
  vpx_codec_ctx_t codec{};
  vpx_image_t picture{};
  // The two flags record what the constructor has acquired so far. If it throws halfway, this
  // state is still destroyed and releases just that.
  bool open = false;
  bool allocated = false;
  long long last_ms = -1;

  ~State() {
    if (open) vpx_codec_destroy(&codec);
    if (allocated) vpx_img_free(&picture);
  }
};

Vp8Encoder::Vp8Encoder(int width, int height) : state_(std::make_unique<State>()) {
  vpx_codec_enc_cfg_t config;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
    throw RecordingError("The video encoder could not be set up.");
  config.g_w = static_cast<unsigned>(width);
  config.g_h = static_cast<unsigned>(height);
  config.g_timebase = {1, 1000};  // milliseconds: each frame carries the time it was captured
  config.g_threads = 1;
  // With no lookahead the encoder holds no picture back, so a frame's packets come out of the same
  // call and there is nothing to flush at the end.
  config.g_lag_in_frames = 0;
  config.g_error_resilient = 0;
  config.rc_end_usage = VPX_VBR;
  config.rc_target_bitrate = kBitrateKbps;
  config.rc_min_quantizer = 4;
  config.rc_max_quantizer = 48;
  config.rc_undershoot_pct = 100;
  config.rc_overshoot_pct = 30;
  config.kf_mode = VPX_KF_DISABLED;  // the recorder asks for key frames by time, not by count
  if (vpx_codec_enc_init(&state_->codec, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
    throw RecordingError("The video encoder could not be set up for " + std::to_string(width) + "x" +
                         std::to_string(height) + ".");
  state_->open = true;
  vpx_codec_control(&state_->codec, VP8E_SET_CPUUSED, 8);
  vpx_codec_control(&state_->codec, VP8E_SET_STATIC_THRESHOLD, 100u);
  vpx_codec_control(&state_->codec, VP8E_SET_SCREEN_CONTENT_MODE, 1u);
  vpx_codec_control(&state_->codec, VP8E_SET_NOISE_SENSITIVITY, 0u);
  // A key frame may take up to six times the average bits of a frame.
  vpx_codec_control(&state_->codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, 600u);
  if (!vpx_img_alloc(&state_->picture, VPX_IMG_FMT_I420, config.g_w, config.g_h, 16))
    throw RecordingError("The video encoder could not be set up.");
  state_->allocated = true;
}

// Defined here because State is complete only in this file.
Vp8Encoder::~Vp8Encoder() = default;

std::vector<EncodedFrame> Vp8Encoder::encode(const Image& picture, long long ms, bool key) {
  vpx_image_t& yuv = state_->picture;
  // The row stride is in bytes, four per pixel. The planes have the constructor's size and the
  // conversion uses the picture's, so the two must match.
  libyuv::ARGBToI420(reinterpret_cast<const std::uint8_t*>(picture.pixels()), picture.width() * 4,
                     yuv.planes[VPX_PLANE_Y], yuv.stride[VPX_PLANE_Y], yuv.planes[VPX_PLANE_U],
                     yuv.stride[VPX_PLANE_U], yuv.planes[VPX_PLANE_V], yuv.stride[VPX_PLANE_V], picture.width(),
                     picture.height());
  // Times only go forward; a frame shown for less than a millisecond gets one.
  if (ms <= state_->last_ms) ms = state_->last_ms + 1;
  // The next frame's time is not known yet, so the duration passed is the gap since the previous
  // one. After a frame at 40, another at 40 becomes 41 with duration 1, and one at 80 then gets
  // 39.
  const unsigned long shown = state_->last_ms < 0 ? 1 : static_cast<unsigned long>(ms - state_->last_ms);
  state_->last_ms = ms;
  if (vpx_codec_encode(&state_->codec, &yuv, ms, shown, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) !=
      VPX_CODEC_OK)
    throw RecordingError(std::string("The video encoder failed: ") + vpx_codec_error(&state_->codec) + ".");
  std::vector<EncodedFrame> out;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&state_->codec, &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    // The packet's memory belongs to the codec and lasts only until its next call, hence the copy.
    out.push_back({std::string(static_cast<const char*>(packet->data.frame.buf), packet->data.frame.sz),
                   (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0});
  }
  return out;
}

}  // namespace kavro
