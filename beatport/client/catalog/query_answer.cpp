/*
 * Turns one HTTP answer, or a local refusal, into one call of the result callback. The status is
 * sorted in steps: the oversized marker, then values below 100, then errors from 400 up, then the
 * rest as success. Each step returns right after its call, so the callback runs at most once, and
 * a null callback makes both functions do nothing.
 */
#include "beatport/client/catalog/query_answer.h"

#include "beatport/client/catalog/page_info.h"
#include "beatport/client/json/json_node.h"

namespace beatport {

void deliverQueryAnswer(client* owner, QueryCallback callback, void* user, std::uint64_t requestId, const Response& response,
                        userState state, bool guest, const std::string& apiBaseUrl) {
  if (callback == nullptr) return;
  const std::int32_t status = response.status;
  if (status == kAnswerTooLargeStatus) {
    // The service answered, far more than any page holds: said as it is, not as a lost connection.
    callback(owner, user, requestId, toInt(QueryStatus::HttpError), response.statusText.c_str(), nullptr, nullptr, nullptr, 0, 0,
             0, 0);
    return;
  }
  if (status < 100) {
    callback(owner, user, requestId, toInt(QueryStatus::CantConnect), queryStatusText(QueryStatus::CantConnect), nullptr, nullptr,
             nullptr, 0, 0, 0, 0);
    return;
  }
  // Parsed before the error check because an error body's JSON root is handed over too. The
  // document owns the nodes, so it has to outlive the callback.
  const JsonDocument document = parseJson(response.body);
  if (status >= 400) {
    QueryStatus code = QueryStatus::HttpError;
    if (status == 401) {
      // Uses the state passed in with the answer: outside guest mode, a 401 during Updating is
      // reported as UpdatingUser.
      code = guest ? QueryStatus::Unauthorized
             : state == userState::SignedOut ? QueryStatus::LoginRequired
             : state == userState::Updating  ? QueryStatus::UpdatingUser
                                             : QueryStatus::Unauthorized;
    } else if (status == 403) {
      code = QueryStatus::Forbidden;
    } else if (status == 404) {
      code = QueryStatus::NotFound;
    } else if (status == 400) {
      code = QueryStatus::BadRequest;
    }
    callback(owner, user, requestId, toInt(code), response.body.c_str(), document.root(), nullptr, nullptr, 0, 0, 0, 0);
    return;
  }
  // A body that is not JSON still counts as success here: the caller gets the raw text, null JSON
  // and zero counts.
  if (!document) {
    callback(owner, user, requestId, toInt(QueryStatus::Success), response.body.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0);
    return;
  }
  const PageInfo info = readPageInfo(document.root(), apiBaseUrl);
  const JsonNode* results = getArrayMember(document.root(), "results");
  callback(owner, user, requestId, toInt(QueryStatus::Success), response.body.c_str(), results != nullptr ? results : document.root(),
           info.next ? info.next->c_str() : nullptr, info.previous ? info.previous->c_str() : nullptr, info.count, info.onPage,
           info.page, info.pages);
}

void refuseQuery(client* owner, QueryCallback callback, void* user, std::uint64_t requestId, QueryStatus code) {
  if (callback != nullptr) {
    callback(owner, user, requestId, toInt(code), queryStatusText(code), nullptr, nullptr, nullptr, 0, 0, 0, 0);
  }
}

}  // namespace beatport
