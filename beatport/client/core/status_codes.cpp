#include "beatport/client/core/status_codes.h"

namespace beatport {

const char* queryStatusText(std::int32_t code) noexcept {
  switch (code) {
    case -1: return "Nothing modified.";
    case 1: return "Login required.";
    case 2: return "Refreshing user, try again later.";
    case 3: return "Can't connect to Beatport.";
    case 4: return "Out of memory.";
    case 5: return "Disk read/write error.";
    case 6: return "400 Bad Request";
    case 7: return "401 Not Authorized (not authenticated)";
    case 8: return "403 Forbidden (user does not have rights)";
    case 9: return "404 Not Found";
    case 10: return "Unknown error.";
    case 11: return "User is offline.";
    default: return nullptr;
  }
}

}  // namespace beatport
