#include "stems/core/work_queue.h"

#include <system_error>

namespace tessaro::core {

void joinWatched(std::thread& thread, std::chrono::milliseconds watch, const JoinTexts& texts) {
  TSO_STEM_LOG(LogLevel::DEBUG, texts.joining);
  // A helper joins while this thread watches the clock; the watch only chooses the message. The
  // join's own failure travels back through the promise instead of ending the process.
  std::promise<void> joined;
  std::future<void> done = joined.get_future();
  const auto join = [&thread, &joined] {
    try {
      thread.join();
      joined.set_value();
    } catch (...) {
      joined.set_exception(std::current_exception());
    }
  };
  std::thread joiner;
  try {
    joiner = std::thread(join);
  } catch (const std::system_error&) {
    join();
  }
  const bool late = done.wait_for(watch) == std::future_status::timeout;
  if (late) {
    TSO_STEM_LOG(LogLevel::WARNING, texts.timeout);
    done.wait();
  }
  if (joiner.joinable()) joiner.join();
  try {
    done.get();
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, texts.exception, std::string(error.what()));
    return;
  }
  if (!late) TSO_STEM_LOG(LogLevel::DEBUG, texts.joined);
}

}  // namespace tessaro::core
