/*
 * Serves finished recordings to clients as base64, with the disk work done on file workers. A read
 * first looks for one already under way for the same path, then for a text that some answer still
 * holds, and only then reads the file within the bound. The maps are touched in the coroutines,
 * not in the functions given to the workers. The count of held bytes is shared with the texts
 * themselves, which lower it when they are freed.
 */
#include "server/recording_resources.hpp"

#include <boost/asio/this_coro.hpp>
#include <atomic>

#include "platform/own_file.hpp"
#include "recording/recorder.hpp"
#include "server/screen_family.hpp"
#include "text/base64.hpp"
#include "workers/loop_event.hpp"
#include "workers/file_workers.hpp"

namespace kavro {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Read in pieces of this many bytes (a multiple of three: their base64 joins).
constexpr std::size_t kReadPiece = 3u << 20;

json text_contents(const std::string& uri, std::string text) {
  return json::array({{{"uri", uri}, {"mimeType", "text/plain"}, {"text", std::move(text)}}});
}

}  // namespace

// Shared by the reader and its waiters, so the result stays reachable after its entry has left the
// map.
struct RecordingResources::Read {
  explicit Read(const asio::any_io_executor& loop) : done(loop) {}
  LoopEvent done;
  mcp::SharedText text;  // once done: nothing when the file was not the one
};

// Held by a shared_ptr so that a text freed after the RecordingResources still has a counter to
// lower; atomic because that may happen on another thread.
struct RecordingResources::InFlight {
  std::atomic<std::uint64_t> bytes{0};
};

RecordingResources::RecordingResources(const Recorder& recorder, FileWorkers& files)
    : recorder_(recorder), files_(files), in_flight_(std::make_shared<InFlight>()) {}

asio::awaitable<json> RecordingResources::list() {
  // The function for the worker gets its own copy of the list, so it does not touch the recorder
  // from another thread.
  const auto finished = recorder_.finished();
  const auto look = [finished] {
    json records = json::array();
    for (const FinishedRecording& r : finished) {
      if (check_own_file(r.path, r.identity) != OwnFile::Same) continue;  // removed or replaced since
      records.push_back({{"uri", file_uri(r.path)},
                         {"name", r.path.filename().string()},
                         {"description", "A recording of the simulator's window"},
                         {"mimeType", "video/webm"},
                         {"size", r.identity.size}});
    }
    return records;
  };
  co_return co_await files_.on_worker(look);
}

asio::awaitable<std::optional<mcp::Outgoing>> RecordingResources::read(const std::string& uri) {
  std::optional<FinishedRecording> found;
  for (const FinishedRecording& r : recorder_.finished())
    if (file_uri(r.path) == uri) found = r;
  if (!found) co_return std::nullopt;
  const FinishedRecording recording = *found;
  mcp::SharedText text;
  if (const auto under_way = reading_.find(recording.path); under_way != reading_.end()) {
    // A copy of the pointer is needed: the entry is erased while this waits, which leaves the
    // iterator invalid.
    const std::shared_ptr<Read> read = under_way->second;
    co_await read->done.wait();
    text = read->text;
    if (!text) co_return std::nullopt;
  } else {
    // For a new path this makes an empty entry, which counts as expired and goes in a later sweep.
    text = sending_[recording.path].lock();
    const auto is_same = [recording] { return check_own_file(recording.path, recording.identity) == OwnFile::Same; };
    const std::uint64_t size = base64_size(recording.identity.size);
    // A text still held costs no new memory, so only the file is checked again. The largest
    // recording, 32 MB, makes about 42.7 MB of base64: two fit in the 96 MB bound, a third does
    // not.
    if (text || recording.identity.size > kRecordingReadBound || in_flight_->bytes + size > kRecordingsInFlightBound) {
      const bool same = co_await files_.on_worker(is_same);
      if (!same) co_return std::nullopt;
      if (recording.identity.size > kRecordingReadBound)
        co_return mcp::Outgoing(text_contents(
            uri, "The recording is " + size_text(recording.identity.size) + ", more than the " +
                     std::to_string(kRecordingReadBound >> 20) + " MB a client may read here: read the file itself, " +
                     recording.path.string() + "."));
      if (!text)
        co_return mcp::Outgoing(text_contents(
            uri, "Other clients are being sent recordings (at most " + std::to_string(kRecordingsInFlightBound >> 20) +
                     " MB at once): read the file itself, " + recording.path.string() + ", or try again in a moment."));
    } else {
      text = co_await read_file(recording.path, recording.identity);
      if (!text) co_return std::nullopt;
    }
  }
  std::erase_if(sending_, [](const auto& entry) { return entry.second.expired(); });
  mcp::Outgoing contents;
  contents.message = json::array({{{"uri", uri}, {"mimeType", "video/webm"}, {"blob", contents.place(text)}}});
  co_return contents;
}

asio::awaitable<mcp::SharedText> RecordingResources::read_file(const fs::path& path, FileIdentity identity) {
  auto read = std::make_shared<Read>(co_await asio::this_coro::executor);
  // The entry and the count are made before the wait for a worker, so a client that asks meanwhile
  // finds them.
  reading_[path] = read;
  // Counted from now: reads under way are within the bound too.
  const std::uint64_t size = base64_size(identity.size);
  in_flight_->bytes += size;
  // The deleter lowers the count when the last holder lets go, which covers failed reads too.
  auto counted = std::shared_ptr<std::string>(new std::string, [in_flight = in_flight_, size](std::string* t) {
    in_flight->bytes -= size;
    delete t;
  });
  const auto take = [path, identity, counted, size] {
    counted->reserve(size);
    const OwnFile outcome = read_own_file(path, identity, kReadPiece,
                                          [&](std::string_view piece) { append_base64(*counted, piece); });
    return outcome == OwnFile::Same;
  };
  std::exception_ptr failed;
  try {
    const bool same = co_await files_.on_worker(take);
    if (same) read->text = counted;
  } catch (...) {
    failed = std::current_exception();
  }
  // Whoever waits for it goes on, whatever came of it.
  reading_.erase(path);
  // Stored before the event is set, so a client that comes after the entry is erased can still
  // share this text.
  if (read->text) sending_[path] = read->text;
  read->done.set();
  // Only the call that did the reading gets the exception; the waiters see an empty text.
  if (failed) std::rethrow_exception(failed);
  co_return read->text;
}

}  // namespace kavro
