#include "engine/core/system/child_process.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>

#include "engine/core/system/files.h"
#include "engine/core/system/log.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/pipe.h"

namespace tessaro::audio_engine::core {
namespace {

namespace os = platform::os;

constexpr std::size_t kOutputPipeBytes = 0x100000;
constexpr std::size_t kReadChunkBytes = 4096;
constexpr std::size_t kLargestWrite = 0x40000000;

os::Pipe createPipe(std::size_t capacity = 0) {
  try {
    return capacity == 0 ? os::Pipe::create() : os::Pipe::create(capacity);
  } catch (const std::system_error& error) {
    throw std::runtime_error("CreatePipe failed: " + std::to_string(error.code().value()));
  }
}

std::string programText(const std::filesystem::path& program) {
  try {
    return pathToUtf8(program);
  } catch (...) {
    return program.native();
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments)
    : program_(program) {
  os::Pipe input = createPipe();
  os::Pipe output = createPipe(kOutputPipeBytes);
  os::Pipe errors = createPipe();

  os::ChildProcessOptions options;
  // Absolute, since the child starts in the program's own folder.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(program, ignored);
  options.executable = (absolute.empty() ? program : absolute).native();
  options.arguments = arguments;
  options.descriptors = {{input.readEnd.get(), 0}, {output.writeEnd.get(), 1}, {errors.writeEnd.get(), 2}};
  options.workingDirectory = std::filesystem::path(options.executable).parent_path().native();
  try {
    process_.emplace(os::ChildProcess::spawn(options));
  } catch (const std::system_error& error) {
    throw std::runtime_error("cannot start " + programText(program) + ": error " +
                             std::to_string(error.code().value()));
  }
  // The child's ends close with the pipes when this constructor returns.
  input_ = std::move(input.writeEnd);
  output_ = std::move(output.readEnd);
  errors_ = std::move(errors.readEnd);
}

ChildProcess::~ChildProcess() = default;

int ChildProcess::streamDescriptor(Stream stream) const noexcept {
  return stream == Stream::out ? output_.get() : errors_.get();
}

std::size_t ChildProcess::read(Stream stream, void* buffer, std::size_t count) {
  const int fd = streamDescriptor(stream);
  if (fd < 0 || count == 0) return 0;
  try {
    return os::readSome(fd, std::span<std::byte>(static_cast<std::byte*>(buffer), count));
  } catch (const std::system_error&) {
    return 0;
  }
}

std::size_t ChildProcess::read(Stream stream, void* buffer, std::size_t count, const os::WakeEvent& wake) {
  const int fd = streamDescriptor(stream);
  if (fd < 0 || count == 0 || !wake.valid()) return 0;
  // The wake comes first: once it is signalled, data still arriving does not keep the reader.
  const int fds[] = {wake.fd(), fd};
  try {
    const std::optional<std::size_t> ready = os::waitForAny(fds, std::nullopt);
    if (!ready || *ready == 0) return 0;
  } catch (const std::system_error&) {
    return 0;
  }
  return read(stream, buffer, count);
}

void ChildProcess::readLines(Stream stream, const std::function<void(std::string)>& onLine, std::size_t maxLineBytes) {
  readLinesWith(stream, nullptr, onLine, maxLineBytes);
}

void ChildProcess::readLines(Stream stream, const os::WakeEvent& wake, const std::function<void(std::string)>& onLine,
                             std::size_t maxLineBytes) {
  readLinesWith(stream, &wake, onLine, maxLineBytes);
}

void ChildProcess::readLinesWith(Stream stream, const os::WakeEvent* wake,
                                 const std::function<void(std::string)>& onLine, std::size_t maxLineBytes) {
  std::string pending;
  bool dropping = false;  // inside a line that grew past the cap, until its line feed
  char chunk[kReadChunkBytes];
  while (true) {
    const std::size_t count =
        wake == nullptr ? read(stream, chunk, sizeof chunk) : read(stream, chunk, sizeof chunk, *wake);
    if (count == 0) return;
    pending.append(chunk, count);
    std::size_t lineStart = 0;
    while (true) {
      const std::size_t feed = pending.find('\n', lineStart);
      if (feed == std::string::npos) break;
      if (dropping) {
        dropping = false;
      } else {
        std::size_t end = feed;
        if (end > lineStart && pending[end - 1] == '\r') --end;
        if (end > lineStart) onLine(pending.substr(lineStart, end - lineStart));
      }
      lineStart = feed + 1;
    }
    pending.erase(0, lineStart);
    if (pending.size() > maxLineBytes) {
      if (!dropping) {
        log(LogLevel::warning, "dropped a line of more than " + std::to_string(maxLineBytes) + " bytes from " +
                                   programText(program_.filename()));
      }
      dropping = true;
      pending.clear();
    }
  }
}

bool ChildProcess::write(const void* data, std::size_t size) {
  if (!input_) return false;
  const auto* bytes = static_cast<const std::byte*>(data);
  try {
    while (size > 0) {
      const std::size_t part = std::min(size, kLargestWrite);
      os::writeAll(input_.get(), std::span<const std::byte>(bytes, part));
      bytes += part;
      size -= part;
    }
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ChildProcess::closeInput() { input_.reset(); }

std::int32_t ChildProcess::noteExit(const os::ExitStatus& status) {
  // A child this object ended counts as exit code 1, whatever the signal's own number.
  const std::int32_t code = status.signal == SIGKILL && killed_.load() ? 1 : status.code;
  exitCode_.store(code);
  return code;
}

std::int32_t ChildProcess::wait() {
  if (!process_ || !process_->valid()) return exitCode_.load();
  try {
    return noteExit(process_->wait());
  } catch (const std::system_error&) {
    // The last known code stands.
  }
  return exitCode_.load();
}

std::optional<std::int32_t> ChildProcess::waitUntil(std::chrono::steady_clock::time_point deadline) {
  if (!process_ || !process_->valid()) return exitCode_.load();
  try {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::optional<os::ExitStatus> status = process_->wait(std::max(left, std::chrono::milliseconds(0)));
    if (!status) return std::nullopt;
    return noteExit(*status);
  } catch (const std::system_error&) {
    // The last known code stands.
  }
  return exitCode_.load();
}

void ChildProcess::kill() {
  if (!process_ || !process_->valid()) return;
  killed_.store(true);
  try {
    process_->kill();
  } catch (const std::system_error&) {
    // Already gone.
  }
}

}  // namespace tessaro::audio_engine::core
