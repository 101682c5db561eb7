// Standard input and output on Windows. The pipes a client starts the server with are anonymous
// pipes, which Windows cannot read or write asynchronously: one thread reads and one writes,
// and the event loop only ever hands them work and takes their results. The reader reads a
// chunk only when the server asks for more input (a client that floods stdin fills the pipe,
// not the server's memory); the writer lets the server go on answering while a slow client
// holds up the output.
#include <io.h>
#include <pthread.h>
#include <windows.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mcp/stdio_transport.hpp"

namespace kavro::mcp {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// A handle of our own for a C runtime descriptor, not inherited by any child.
HANDLE own_handle(int fd) {
  const auto original = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (original == INVALID_HANDLE_VALUE || original == nullptr) return INVALID_HANDLE_VALUE;
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return copy;
}

}  // namespace

// What the event loop and the two threads share. `open` turns false when the transport goes;
// the threads then post nothing more (the event loop may be gone after that).
struct StdioChannel {
  explicit StdioChannel(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  std::mutex mutex;
  std::condition_variable wake;
  bool open = true;
  bool chunk_wanted = false;  // the server waits for input
  Wire unwritten;             // messages the writer has not taken yet
  bool writing = false;       // the writer holds a batch
  bool broken = false;        // the output is gone: further messages are dropped
};

struct StdioTransport::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor ex, int in, int out, std::size_t max_line)
      : channel(std::make_shared<StdioChannel>(ex)), framer(max_line), arrived(ex), drained(ex),
        input(own_handle(in)), output(own_handle(out)) {}

  std::shared_ptr<StdioChannel> channel;
  LineFramer framer;
  std::deque<InputEvent> ready;
  bool at_end = false;
  asio::steady_timer arrived;
  asio::steady_timer drained;
  HANDLE input;
  HANDLE output;
  std::thread reader;
  std::thread writer;

  void start_threads() {
    std::weak_ptr<Impl> weak = shared_from_this();
    reader = std::thread([channel = channel, handle = input, weak] { read_loop(channel, handle, weak); });
    writer = std::thread([channel = channel, handle = output, weak] { write_loop(channel, handle, weak); });
  }

  static void read_loop(std::shared_ptr<StdioChannel> channel, HANDLE handle, std::weak_ptr<Impl> weak) {
    std::string buffer(kChunkBytes, '\0');
    for (;;) {
      {
        std::unique_lock lock(channel->mutex);
        channel->wake.wait(lock, [&] { return channel->chunk_wanted || !channel->open; });
        if (!channel->open) break;
        channel->chunk_wanted = false;
      }
      DWORD n = 0;
      const bool ok = handle != INVALID_HANDLE_VALUE &&
                      ::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
      std::string chunk = ok ? buffer.substr(0, n) : std::string();
      std::lock_guard lock(channel->mutex);
      if (!channel->open) break;
      const bool end = chunk.empty();
      asio::post(channel->executor, [weak, chunk = std::move(chunk)] {
        if (auto self = weak.lock()) self->on_chunk(chunk);
      });
      if (end) break;
    }
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }

  static void write_loop(std::shared_ptr<StdioChannel> channel, HANDLE handle, std::weak_ptr<Impl> weak) {
    for (;;) {
      Wire batch;
      {
        std::unique_lock lock(channel->mutex);
        channel->wake.wait(lock, [&] { return !channel->unwritten.pieces.empty() || !channel->open; });
        if (!channel->open) break;
        batch = std::move(channel->unwritten);
        channel->unwritten = {};
        channel->writing = true;
      }
      bool failed = handle == INVALID_HANDLE_VALUE;
      const auto put = [&](const char* data, std::size_t size) {
        for (std::size_t at = 0; !failed && at < size;) {
          DWORD written = 0;
          const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - at, 1u << 30));
          if (!::WriteFile(handle, data + at, part, &written, nullptr) || written == 0) failed = true;
          at += written;
        }
      };
      // Small messages go together in one write (each write is a round trip to the system, and a
      // slow one under wine); a large text goes as it is, uncopied.
      std::string gathered;
      for (const SharedText& piece : batch.pieces) {
        if (piece->size() < kChunkBytes) {
          gathered += *piece;
          continue;
        }
        put(gathered.data(), gathered.size());
        gathered.clear();
        put(piece->data(), piece->size());
      }
      put(gathered.data(), gathered.size());
      batch = {};  // a large answer's memory goes as soon as it is written
      std::lock_guard lock(channel->mutex);
      channel->writing = false;
      if (failed) {
        channel->broken = true;
        channel->unwritten = {};
      }
      if (!channel->open) break;
      asio::post(channel->executor, [weak] {
        if (auto self = weak.lock()) self->drained.cancel();
      });
    }
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }

  // On the event loop: a chunk read, or the end of input (an empty chunk).
  void on_chunk(const std::string& chunk) {
    std::vector<InputEvent> events;
    if (chunk.empty()) {
      framer.finish(events);
    } else {
      framer.feed(chunk, events);
    }
    for (auto& e : events) ready.push_back(std::move(e));
    arrived.cancel();
  }

  void want_chunk() {
    std::lock_guard lock(channel->mutex);
    channel->chunk_wanted = true;
    channel->wake.notify_all();
  }

  bool all_written() {
    std::lock_guard lock(channel->mutex);
    return channel->unwritten.pieces.empty() && !channel->writing;
  }
};

StdioTransport::StdioTransport(asio::any_io_executor executor, int in_fd, int out_fd, std::size_t max_line)
    : impl_(std::make_shared<Impl>(executor, in_fd, out_fd, max_line)) {
  impl_->start_threads();
}

StdioTransport::~StdioTransport() {
  {
    std::lock_guard lock(impl_->channel->mutex);
    impl_->channel->open = false;
    impl_->channel->wake.notify_all();
  }
  // A read waiting for the client is abandoned; a write the client does not take cannot be.
  // Neither thread touches anything but the channel and its own handle from here on, so they
  // end on their own (or with the process).
  // (std::thread is a winpthreads thread here; its Windows handle comes from there.)
  ::CancelSynchronousIo(::pthread_gethandle(impl_->reader.native_handle()));
  impl_->reader.detach();
  impl_->writer.detach();
}

asio::awaitable<InputEvent> StdioTransport::read() {
  auto impl = impl_;
  while (impl->ready.empty()) {
    if (impl->at_end) co_return InputEvent{};
    impl->want_chunk();
    impl->arrived.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await impl->arrived.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  InputEvent event = std::move(impl->ready.front());
  impl->ready.pop_front();
  if (event.kind == InputEvent::Kind::End) impl->at_end = true;
  co_return event;
}

void StdioTransport::write(Wire message) {
  std::lock_guard lock(impl_->channel->mutex);
  if (impl_->channel->broken) return;
  // Messages queued while a write is in progress go together when it ends.
  for (SharedText& piece : message.pieces) impl_->channel->unwritten.add(std::move(piece));
  impl_->channel->wake.notify_all();
}

asio::awaitable<void> StdioTransport::drain() {
  auto impl = impl_;
  while (!impl->all_written()) {
    impl->drained.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await impl->drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace kavro::mcp
