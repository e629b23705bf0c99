#pragma once
// The base of every worker that sends one service request and answers with a page of results, and
// of the guest (anonymous) ones.
#include <napi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "beatport-addon/bridge/query_result.h"
#include "beatport-addon/js/workers/beatport_async_worker.h"
#include "beatport/client/core/client.h"

namespace bridge {

class QueryAsyncWorker : public BeatportAsyncWorker {
 public:
  QueryAsyncWorker(const Napi::CallbackInfo& info, std::string name);
  ~QueryAsyncWorker() override;

 protected:
  void Execute() override;
  void OnOK() override;
  // Starts exactly one request with QueryCallback and result_, or records an error and starts none.
  virtual void ExecuteQuery() = 0;

  // Waits for the completion, at most the client holder's query wait (120 s unless set), and for a
  // signed-in query only while the user stays signed in; throws the rejection texts. A query given
  // up leaves its record to its completion.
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
