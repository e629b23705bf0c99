#pragma once
// The base of every worker that sends one service request and answers with a page of results, and
// of the guest (anonymous) ones.
#include <napi.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "beatport-addon/js/workers/beatport_async_worker.h"
#include "beatport/client/core/client.h"

namespace bridge {

struct QueryResult {
  std::condition_variable cv;
  std::mutex mutex;
  bool done = false;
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

struct QueryTimings {
  std::int64_t totalMs = 120000;
  std::int64_t stepMs = 250;
};

class QueryAsyncWorker : public BeatportAsyncWorker {
 public:
  QueryAsyncWorker(const Napi::CallbackInfo& info, std::string name);
  ~QueryAsyncWorker() override;

 protected:
  void Execute() override;
  void OnOK() override;
  // Starts exactly one request with QueryCallback and result_, or records an error and starts none.
  virtual void ExecuteQuery() = 0;

  // Waits for the completion, at most 120 s, and for a signed-in query only while the user stays
  // signed in; throws the rejection texts.
  void awaitResult(const char* place, std::int64_t startNs, bool guest);
  bool signedIn();

  std::unique_ptr<QueryResult> owner_;
  QueryResult* result_;
};

class GuestClientQueryAsyncWorker : public QueryAsyncWorker {
 public:
  using QueryAsyncWorker::QueryAsyncWorker;

 protected:
  void Execute() override;

  beatport::guest_client* guest_ = nullptr;
  // Keeps the client alive while the guest request runs.
  std::shared_ptr<beatport::client> client_;
};

// Turns guest mode on when it is off; returns once enableGuestMode has returned.
void enableGuestModeOnce(BaseContext& context, beatport::client& client);

}  // namespace bridge
