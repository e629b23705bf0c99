#pragma once
#include <stdexcept>
#include <string>

namespace tessaro::media {

// Why a media input did not open: the stage that failed and FFmpeg's error code (0 for allocations).
class MediaInputError : public std::runtime_error {
 public:
  enum class Stage { AllocateFormatContext, AllocateIoBuffer, AllocateIoContext, Open };

  MediaInputError(Stage stage, int code);

  Stage stage() const noexcept { return stage_; }
  int code() const noexcept { return code_; }

 private:
  Stage stage_;
  int code_;
};

}  // namespace tessaro::media
