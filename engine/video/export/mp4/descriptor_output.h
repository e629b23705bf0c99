#pragma once
// FFmpeg's output over a file descriptor the export opened itself, so that FFmpeg never opens the
// file by name. Seekable: the MP4 muxer goes back to complete the sizes it wrote ahead.
extern "C" {
struct AVIOContext;
}

namespace tessaro::audio_engine::video {

class DescriptorOutput {
 public:
  // Over fd, which stays the caller's; throws Mp4Failure "out of memory".
  explicit DescriptorOutput(int fd);
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;
  // Frees the context without writing what is still buffered.
  ~DescriptorOutput();

  AVIOContext* context() const { return context_; }
  // Writes what is buffered and frees the context; the first write error, 0 when there was none.
  int close();

 private:
  AVIOContext* context_ = nullptr;
  int fd_;
};

}  // namespace tessaro::audio_engine::video
