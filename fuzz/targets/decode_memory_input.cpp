// trackdecode's whole-file decode of a file held in memory, through the guarded FFmpeg input on
// custom I/O, on any bytes; also the start-offset and ID3v2 scans that choose where the input
// begins. The input may read nothing but those bytes: every file opened while it runs is a finding
// (a nested open or a protocol that escaped the guard).
#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/decoding/audio_context_exception.h"
#include "decode-addon/decoding/audio_decoder.h"

namespace {

std::atomic<bool> watching{false};

void opened(const char* path) {
  if (!watching.load()) return;
  std::fprintf(stderr, "the guarded input opened a file: %s\n", path != nullptr ? path : "(null)");
  std::abort();
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

// Every open of a path in this process goes through these.
extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  opened(path);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  opened(path);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  opened(path);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(folder, path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  opened(path);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(folder, path, flags, mode);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  watching = true;
  AudioBase::id3v2TagSize(bytes.data(), bytes.size());
  try {
    const AudioDecoder decoder(bytes, 44100);
  } catch (const AudioContextException&) {
  }
  watching = false;
  return 0;
}
