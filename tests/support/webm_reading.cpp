/*
 * Turns a WebM file into decoded RGB pictures and measures how far two pictures differ. Reading
 * goes through the container in order: header, segment, the single VP8 track, then the clusters,
 * whose blocks feed one decoder for the whole file. A failure is put into words in `problem`
 * rather than thrown, and whatever was gathered before it is still returned.
 */
#include "support/webm_reading.hpp"

#include <libyuv/convert_argb.h>
#include <mkvparser/mkvparser.h>
#include <mkvparser/mkvreader.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cmath>
#include <memory>

namespace kavro::test {

WebmContents read_webm(const std::string& path) {
  WebmContents out;
  mkvparser::MkvReader reader;
  if (reader.Open(path.c_str()) != 0) {
    out.problem = "cannot open";
    return out;
  }
  // Parsing the header moves `pos` to the byte after it, which is where the segment is then looked
  // for.
  long long pos = 0;
  mkvparser::EBMLHeader header;
  if (header.Parse(&reader, pos) < 0 || std::string(header.m_docType ? header.m_docType : "") != "webm") {
    out.problem = "no WebM header";
    return out;
  }
  mkvparser::Segment* raw = nullptr;
  if (mkvparser::Segment::CreateInstance(&reader, pos, raw) != 0 || !raw) {
    out.problem = "no segment";
    return out;
  }
  // CreateInstance leaves the new segment to its caller, so the unique_ptr frees it on every
  // return below.
  std::unique_ptr<mkvparser::Segment> segment(raw);
  if (segment->ParseHeaders() < 0) {
    out.problem = "headers do not parse";
    return out;
  }
  const mkvparser::Tracks* tracks = segment->GetTracks();
  const mkvparser::Track* track = tracks && tracks->GetTracksCount() == 1 ? tracks->GetTrackByIndex(0) : nullptr;
  if (!track || track->GetType() != mkvparser::Track::kVideo || std::string(track->GetCodecId()) != "V_VP8") {
    out.problem = "not one VP8 track";
    return out;
  }
  const auto* video = static_cast<const mkvparser::VideoTrack*>(track);
  out.width = static_cast<int>(video->GetWidth());
  out.height = static_cast<int>(video->GetHeight());
  out.parsed = true;
  const mkvparser::SegmentInfo* info = segment->GetInfo();
  // The parser gives nanoseconds: 2,500,000,000 becomes 2500 ms. Without a positive duration the
  // field keeps its 0.
  if (info && info->GetDuration() > 0) out.duration_ms = static_cast<double>(info->GetDuration()) / 1e6;
  // Every cluster that is there (a cut file's last one may end early).
  for (;;) {
    long long at = 0;
    long size = 0;
    // Zero means one more cluster was loaded, a positive status that there are no more, a negative
    // one an error. After an error the clusters already loaded are still decoded below.
    const long status = segment->LoadCluster(at, size);
    if (status < 0) {
      out.problem = "a cluster does not load (" + std::to_string(status) + ")";
      break;
    }
    if (status > 0) break;
  }
  out.has_cues = segment->GetCues() != nullptr;  // read once the clusters before it are

  vpx_codec_ctx_t codec;
  if (vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
    out.problem = "no decoder";
    return out;
  }
  std::vector<unsigned char> bytes;
  for (const mkvparser::Cluster* cluster = segment->GetFirst(); cluster && !cluster->EOS();
       cluster = segment->GetNext(cluster)) {
    const mkvparser::BlockEntry* entry = nullptr;
    if (cluster->GetFirst(entry) < 0) break;
    while (entry && !entry->EOS()) {
      const mkvparser::Block* block = entry->GetBlock();
      for (int i = 0; i < block->GetFrameCount(); ++i) {
        const mkvparser::Block::Frame& frame = block->GetFrame(i);
        bytes.resize(static_cast<std::size_t>(frame.len));
        if (frame.Read(&reader, bytes.data()) != 0) {
          out.problem = "a frame cannot be read";
          break;
        }
        if (vpx_codec_decode(&codec, bytes.data(), static_cast<unsigned>(bytes.size()), nullptr, 0) != VPX_CODEC_OK) {
          out.problem = std::string("a frame does not decode: ") + vpx_codec_error(&codec);
          break;
        }
        // A null iterator starts at the first picture of this decode call; a call may also yield
        // none.
        vpx_codec_iter_t iter = nullptr;
        while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iter)) {
          VideoFrame decoded;
          // Block times are nanoseconds and the division drops the rest: 33,366,700 gives 33.
          decoded.ms = block->GetTime(cluster) / 1'000'000;
          decoded.key = block->IsKey();
          decoded.picture.width = static_cast<int>(image->d_w);
          decoded.picture.height = static_cast<int>(image->d_h);
          decoded.picture.rgb.resize(static_cast<std::size_t>(image->d_w) * image->d_h * 3);
          // RAW: the bytes R, G, B in this order.
          libyuv::I420ToRAW(image->planes[0], image->stride[0], image->planes[1], image->stride[1], image->planes[2],
                            image->stride[2], decoded.picture.rgb.data(), static_cast<int>(image->d_w) * 3,
                            static_cast<int>(image->d_w), static_cast<int>(image->d_h));
          out.frames.push_back(std::move(decoded));
        }
      }
      if (cluster->GetNext(entry, entry) < 0) break;
    }
  }
  vpx_codec_destroy(&codec);
  return out;
}

// Returns 0 for pictures of different sizes and for an empty row range, so neither passes as a
// good match. `rows` is the row after the last one compared and must not exceed the height.
double psnr(const Decoded& a, const Decoded& b, int rows, int from) {
  if (a.width != b.width || a.height != b.height || rows <= from) return 0;
  double squared = 0;
  // Three bytes a pixel: with width 4, rows 1 up to 3 start at byte 12 and cover 24 bytes.
  const std::size_t first = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(from) * 3;
  const std::size_t n = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(rows - from) * 3;
  for (std::size_t i = first; i < first + n; ++i) {
    const double d = static_cast<double>(a.rgb[i]) - static_cast<double>(b.rgb[i]);
    squared += d * d;
  }
  const double mse = squared / static_cast<double>(n);
  // Equal pictures would divide by zero, so 99 stands for them. A mean squared error of 65.025
  // gives 65025 / 65.025 = 1000, which is 30 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kavro::test
