#pragma once
// The outcome of one request: the HTTP status, or the transport's code (below 100) when the
// transfer did not complete.
#include <cstdint>
#include <string>
#include <vector>

namespace beatport {

struct Response {
  std::int32_t status = 0;
  std::string statusText;
  bool ok = false;  // 100 <= status < 400
  std::string body;
  std::vector<std::string> headers;  // raw header lines of every response of the chain, with line ends
  std::string url;                   // the effective URL
  std::int64_t totalTime = 0;        // microseconds
};

// The status of an answer refused because its body passed the dispatcher's size limit (libcurl's
// code for a file larger than allowed); its text names the limit.
inline constexpr std::int32_t kAnswerTooLargeStatus = 63;

// "OK", "Not Found", "Can't resolve host" ... or the decimal number for codes without a text.
std::string statusTextOf(std::int32_t code);

inline bool isOkStatus(std::int32_t status) noexcept { return status >= 100 && status < 400; }

}  // namespace beatport
