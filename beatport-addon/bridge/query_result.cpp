#include "beatport-addon/bridge/query_result.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "beatport/client/json/json_node.h"

namespace bridge {
namespace {

// A day: a longer setting would overflow the wait's deadline long before it meant anything.
constexpr std::int64_t kLongestQueryWaitMs = 86400000;

}  // namespace

void QueryCallback(beatport::client*, void* user, std::uint64_t, std::int32_t status, const char* text,
                   const beatport::JsonNode* body, const char* next, const char* previous, std::int32_t numResults,
                   std::int32_t numResultsOnPage, std::int32_t pageIndex, std::int32_t pageCount) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  if (user == nullptr) return;
  auto* result = static_cast<QueryResult*>(user);
  result->status = status;
  // A page served from the cache (NotModified) carries its results and paging like a fresh one.
  if (status != 0 && status != -1) {
    result->error = text != nullptr ? text : "";
  } else {
    if (body != nullptr) {
      try {
        result->result = nlohmann::json::parse(beatport::printJson(*body, true));
      } catch (const std::exception&) {
        // A body that does not render leaves the result absent.
      }
    }
    result->nextUrl = next != nullptr ? next : "";
    result->prevUrl = previous != nullptr ? previous : "";
    result->numResults = numResults;
    result->numResultsOnPage = numResultsOnPage;
    result->pageIndex = pageIndex;
    result->pageCount = pageCount;
  }
  std::unique_lock<std::mutex> lock(result->mutex);
  if (result->abandoned) {
    // Nobody waits any more: this completion is the record's last user.
    lock.unlock();
    delete result;
    return;
  }
  result->done = true;
  result->cv.notify_one();
}

void awaitQueryResult(std::unique_ptr<QueryResult>& owner, const QueryTimings& timings,
                      const std::function<bool()>& stillSignedIn) {
  QueryResult& result = *owner;
  std::unique_lock<std::mutex> lock(result.mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timings.totalMs);
  while (true) {
    if (result.cv.wait_for(lock, std::chrono::milliseconds(timings.stepMs), [&] { return result.done; })) return;
    lock.unlock();
    const bool signedIn = stillSignedIn();
    lock.lock();
    if (result.done) return;
    if (!signedIn || std::chrono::steady_clock::now() >= deadline) {
      // Under the lock, so that the completion either has set done or will see this.
      result.abandoned = true;
      static_cast<void>(owner.release());
      throw std::runtime_error(signedIn ? "The query timed out" : "The user was signed out during the query");
    }
  }
}

QueryTimings queryTimingsFromEnvironment() {
  QueryTimings timings;
  const char* setting = std::getenv("TSO_BEATPORT_QUERY_TIMEOUT_MS");
  if (setting == nullptr) return timings;
  const char* end = setting + std::strlen(setting);
  std::int64_t totalMs = 0;
  const auto [stop, failure] = std::from_chars(setting, end, totalMs);
  if (failure == std::errc() && stop == end && totalMs > 0 && totalMs <= kLongestQueryWaitMs) timings.totalMs = totalMs;
  return timings;
}

}  // namespace bridge
