#include "engine/stems/service/helper/shared_segment.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::stems {
namespace {

namespace os = platform::os;

constexpr char kSegmentPrefix[] = "Local\\tso_s";

std::atomic<std::uint32_t> segmentCounter{0};

// Names left by an earlier process with this one's id are skipped; this many in a row means
// something else is wrong.
constexpr int kNameAttempts = 64;

// "<call> failed: <errno>": the call named by the platform's error, the number in decimal.
std::runtime_error callFailure(const std::system_error& error, const char* fallbackCall) {
  std::string call = error.what();
  const std::size_t end = call.find(" failed");
  call = end == std::string::npos ? fallbackCall : call.substr(0, end);
  return std::runtime_error(call + " failed: " + std::to_string(error.code().value()));
}

}  // namespace

std::string sharedSegmentName() {
  return kSegmentPrefix + std::to_string(core::processId()) + "_" + std::to_string(++segmentCounter);
}

std::size_t removeAbandonedSharedSegments() {
  return os::removeNamedSharedMemoryOfEndedProcesses(kSegmentPrefix, [](const std::string& name) {
    int processId = 0;
    unsigned counter = 0;
    std::optional<int> creator;
    // Only a name sharedSegmentName would give: another kind of name that begins alike stays.
    if (std::sscanf(name.c_str(), "Local\\tso_s%d_%u", &processId, &counter) == 2 &&
        name == kSegmentPrefix + std::to_string(processId) + "_" + std::to_string(counter)) {
      creator = processId;
    }
    return creator;
  });
}

std::unique_ptr<SharedSegment> SharedSegment::create(std::uint64_t size) {
  if (size == 0) throw std::runtime_error("a shared segment needs a size");
  std::unique_ptr<SharedSegment> segment(new SharedSegment);
  for (int attempt = 1;; ++attempt) {
    segment->name_ = sharedSegmentName();
    try {
      segment->mapping_ = os::NamedSharedMemory::create(segment->name_, size, os::CreateMode::mustBeNew);
      break;
    } catch (const std::system_error& error) {
      if (error.code().value() != EEXIST || attempt == kNameAttempts) throw callFailure(error, "shm_open");
    }
  }
  try {
    segment->view_ = os::MappedView::map(segment->mapping_.fd(), size);
  } catch (const std::system_error& error) {
    throw callFailure(error, "mmap");
  }
  segment->size_ = size;
  return segment;
}

SharedSegment::~SharedSegment() {
  view_.unmap();
  mapping_.close();
}

}  // namespace tessaro::audio_engine::stems
