#pragma once
#include <stdexcept>

namespace tessaro::audio_engine::exporter {

// Thrown at an export's cancel points once the application asked to cancel it.
class ExportCancelled : public std::runtime_error {
 public:
  ExportCancelled() : std::runtime_error("the export was cancelled") {}
};

}  // namespace tessaro::audio_engine::exporter
