#pragma once
// The report kind of a failed stem job, for error reports.
#include <string_view>

namespace tessaro::audio_engine::stems {

// "request", "model", "sharedMemory", "cache" or "separation"; null for failures that are not the
// job's own (crashes, stalls, cancellations, unavailability, a missing or unreadable source).
const char* failureKind(std::string_view code, std::string_view message);

}  // namespace tessaro::audio_engine::stems
