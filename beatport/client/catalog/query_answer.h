#pragma once
// How the answer to a service request becomes one call of a result callback.
#include <cstdint>

#include "beatport/client/core/client.h"
#include "beatport/client/http/response.h"

namespace beatport {

// Maps the answer (401 by the user's state) and calls the callback once. guest: 401 is always
// Unauthorized.
void deliverQueryAnswer(client* owner, QueryCallback callback, void* user, std::uint64_t requestId, const Response& response,
                        userState state, bool guest, const std::string& apiBaseUrl);

// The refusal of a request while the user is not online.
void refuseQuery(client* owner, QueryCallback callback, void* user, std::uint64_t requestId, QueryStatus code);

}  // namespace beatport
