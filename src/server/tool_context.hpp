#pragma once
// What a tool's handler works with: the simulator's API client, the process manager, the
// simulator window's frames, the recent calls, the recorder, the screen's text and what answers
// showed of it, the workers for files a client names,
// the server's logger and the call's progress; and the one shape of call most handlers are, an
// API call whose answer becomes the tool's text.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <string>
#include <utility>

#include "capture/window_frames.hpp"
#include "server/activity_log.hpp"
#include "client/api_client.hpp"
#include "errors/cancellation.hpp"
#include "json.hpp"
#include "logging/logger.hpp"
#include "process/process_manager.hpp"
#include "reading/screen_history.hpp"
#include "reading/screen_reader.hpp"
#include "recording/recorder.hpp"
#include "server/tool_result.hpp"
#include "workers/file_workers.hpp"

namespace kavro {

struct ToolContext {
  SimulatorAPIClient& api;
  ProcessManager& processes;
  WindowFrames& frames;
  ActivityLog& activity;
  Recorder& recorder;
  ScreenReader& reader;
  ScreenHistory& history;
  FileWorkers& files;
  Logger& logger;
  const Progress& progress;

  // The API call in a scoped use of the client, then the text its answer becomes. A failure of
  // either reaches the dispatcher, which logs it and answers with its text. (References: the
  // caller awaits at once, and g++ 12 mishandles by-value temporaries across a co_await that
  // throws.)
  template <class Call, class Text>
  boost::asio::awaitable<ToolResult> answer(const Call& call, const Text& text) {
    auto answer = co_await scoped(call);
    co_return text_result(text(answer));
  }

  // The API call's answer; the client's scope closes before the caller goes on.
  template <class Call>
  auto scoped(const Call& call) -> decltype(call(api)) {
    auto scope = api.scoped();
    co_return co_await call(api);
  }
};

// Runs one step of a handler that goes on when the step fails: the step's failure, or null.
// The cancellation of the call is no such failure: it passes through untouched.
template <class Step>
boost::asio::awaitable<std::exception_ptr> attempt(const Step& step) {
  std::exception_ptr failure;
  try {
    co_await step();
    co_return nullptr;
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  co_return failure;
}

// The answer of an install, uninstall or launch when it reports success; otherwise a
// ValidationError with the text the answer gives for its refusal (`refused` when it gives none).
const json& confirmed(const json& answer, const char* refused);

}  // namespace kavro
