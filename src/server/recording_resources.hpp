#pragma once
// Finished recordings are resources too, at the file: URI stop_recording links to, for a client
// that does not share the server's file system (over HTTP). A recording is served only while its
// path names the very file the server finished (platform/own_file.hpp), and all of it is looked at
// and read on the file workers. Its base64 is made once while clients are sent it, and shared by
// their answers; the base64 held for answers not yet sent is bounded, however many clients read.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "json.hpp"
#include "mcp/wire.hpp"
#include "platform/own_file.hpp"

namespace kavro {

class Recorder;
class FileWorkers;

// The largest recording a client may read here (a larger one's answer says where the file is).
inline constexpr std::uint64_t kRecordingReadBound = 32ull << 20;
// The most base64 of recordings held at once for answers on their way (two of the largest).
inline constexpr std::uint64_t kRecordingsInFlightBound = 96ull << 20;

class RecordingResources {
 public:
  RecordingResources(const Recorder& recorder, FileWorkers& files);

  // The records of the finished recordings that are still as they were finished.
  boost::asio::awaitable<json> list();
  // A recording's contents (video/webm; a text that says where the file is when it cannot be
  // sent), or nothing: no recording of this server at that URI, or not the file it finished.
  boost::asio::awaitable<std::optional<mcp::Outgoing>> read(const std::string& uri);

 private:
  const Recorder& recorder_;
  FileWorkers& files_;
  // The base64 of the recordings being sent, while any answer holds it, and the reads under way
  // (a client that asks meanwhile waits for the one under way); how much base64 there is,
  // counted down by the texts themselves as they go (on whichever thread wrote them last).
  std::map<std::filesystem::path, std::weak_ptr<const std::string>> sending_;
  struct Read;
  std::map<std::filesystem::path, std::shared_ptr<Read>> reading_;
  struct InFlight;
  std::shared_ptr<InFlight> in_flight_;
  // The file read into base64 on a file worker (within the bound), or nothing when it is not the
  // file any more.
  boost::asio::awaitable<mcp::SharedText> read_file(const std::filesystem::path& path, FileIdentity identity);
};

}  // namespace kavro
