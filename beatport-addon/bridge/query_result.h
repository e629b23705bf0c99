#pragma once
// The record that one catalogue request of the add-on fills: the completion handed to the client
// library writes it, the worker waits for it. A worker that stops waiting (time-out, sign-out)
// gives the record up to its completion, which frees it when it comes: whichever side finishes
// last frees the record.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "beatport/client/core/client.h"

namespace bridge {

struct QueryResult {
  std::condition_variable cv;
  std::mutex mutex;
  bool done = false;
  // Set under the mutex by a worker that stopped waiting: the completion frees the record.
  bool abandoned = false;
  std::int32_t status = 0;
  std::optional<nlohmann::json> result;
  std::string error;
  std::string nextUrl;
  std::string prevUrl;
  std::int32_t numResults = 0;
  std::int32_t numResultsOnPage = 0;
  std::int32_t pageIndex = 0;
  std::int32_t pageCount = 0;
};

// The completion handed to the client library; user is the QueryResult.
void QueryCallback(beatport::client* owner, void* user, std::uint64_t requestId, std::int32_t status, const char* text,
                   const beatport::JsonNode* body, const char* next, const char* previous, std::int32_t numResults,
                   std::int32_t numResultsOnPage, std::int32_t pageIndex, std::int32_t pageCount);

// How long a signed-in request is waited for, and how often the sign-in is checked meanwhile.
struct QueryTimings {
  std::int64_t totalMs = 120000;
  std::int64_t stepMs = 250;
};

// The add-on's wait: the total from TSO_BEATPORT_QUERY_TIMEOUT_MS when that is a whole number of
// milliseconds from 1 to a day (tests wait less than two minutes for a request that does not come),
// the defaults otherwise.
QueryTimings queryTimingsFromEnvironment();

// Waits for the completion of the record's request, at most the total time, and only while
// stillSignedIn (called every step, without the record's lock) answers true. Throws
// std::runtime_error "The user was signed out during the query" or "The query timed out"; the record
// then belongs to its completion and `owner` is empty.
void awaitQueryResult(std::unique_ptr<QueryResult>& owner, const QueryTimings& timings,
                      const std::function<bool()>& stillSignedIn);

}  // namespace bridge
