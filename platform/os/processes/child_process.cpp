#include "platform/os/processes/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
// This C library's <sys/pidfd.h> lacks the C++ linkage guards.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/errno_error.h"
#include "platform/os/descriptors/unique_fd.h"

extern char** environ;

namespace tessaro::platform::os {

struct ChildProcess::State {
  pid_t pid = -1;
  UniqueFd processFd;
  mutable std::mutex mutex;
  std::optional<ExitStatus> status;
};

namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() {
    if (const int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
      throw errorCode(rc, "posix_spawn_file_actions_init failed");
    }
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

  static void check(int rc, const char* call) {
    if (rc != 0) throw errorCode(rc, std::string(call) + " failed");
  }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (const int rc = posix_spawnattr_init(&attributes_); rc != 0) {
      throw errorCode(rc, "posix_spawnattr_init failed");
    }
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Every signal a program can catch or ignore; the C library's own real-time signals are left to it.
sigset_t signalsToDefault() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    if (signal >= 32 && signal < SIGRTMIN) continue;
    sigaddset(&signals, signal);
  }
  return signals;
}

ExitStatus statusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, 0};
  return ExitStatus{128 + info.si_status, info.si_status};
}

void validate(const ChildProcessOptions& options) {
  if (options.executable.empty()) throw errorCode(EINVAL, "posix_spawn failed: no program given");
  std::vector<int> targets;
  for (const InheritedDescriptor& descriptor : options.descriptors) {
    if (descriptor.childFd < 0 || descriptor.parentFd < 0) {
      throw errorCode(EINVAL, "posix_spawn failed: negative descriptor in the inherited list");
    }
    if (std::find(targets.begin(), targets.end(), descriptor.childFd) != targets.end()) {
      throw errorCode(EINVAL, "posix_spawn failed: child descriptor " +
                                  std::to_string(descriptor.childFd) + " listed twice");
    }
    targets.push_back(descriptor.childFd);
  }
}

}  // namespace

ChildProcess::ChildProcess() = default;

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
  if (!state_) return;
  try {
    if (!wait(std::chrono::milliseconds(0))) {
      const int fd = state_->processFd.get();
      std::thread([fd] {
        siginfo_t info{};
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
        ::close(fd);
      }).detach();
      state_->processFd.release();  // the reaper thread closes it
    }
  } catch (const std::system_error&) {
    // No thread could be started: the child stays unreaped rather than being ended here.
  }
  state_.reset();
}

ChildProcess ChildProcess::spawn(const ChildProcessOptions& options) {
  validate(options);
  int highestTarget = STDERR_FILENO;
  for (const InheritedDescriptor& descriptor : options.descriptors) {
    highestTarget = std::max(highestTarget, descriptor.childFd);
  }

  // Each source is first copied above every target, so that no dup2 in the child can overwrite a
  // source still waiting to be moved (a list may swap 3 and 4). The copies are close-on-exec.
  std::vector<UniqueFd> staged;
  staged.reserve(options.descriptors.size());
  for (const InheritedDescriptor& descriptor : options.descriptors) {
    UniqueFd copy(::fcntl(descriptor.parentFd, F_DUPFD_CLOEXEC, highestTarget + 1));
    if (!copy) throw errnoError("fcntl(F_DUPFD_CLOEXEC)");
    staged.push_back(std::move(copy));
  }

  SpawnFileActions actions;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    SpawnFileActions::check(posix_spawn_file_actions_adddup2(actions.get(), staged[i].get(),
                                                             options.descriptors[i].childFd),
                            "posix_spawn_file_actions_adddup2");
  }
  // Everything above the targets goes at once (close_range); below them, every number not listed.
  SpawnFileActions::check(posix_spawn_file_actions_addclosefrom_np(actions.get(), highestTarget + 1),
                          "posix_spawn_file_actions_addclosefrom_np");
  auto listed = [&](int fd) {
    return std::any_of(options.descriptors.begin(), options.descriptors.end(),
                       [fd](const InheritedDescriptor& d) { return d.childFd == fd; });
  };
  for (int fd = 0; fd <= highestTarget; ++fd) {
    if (listed(fd)) continue;
    if (fd <= STDERR_FILENO) {
      SpawnFileActions::check(
          posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_RDWR, 0),
          "posix_spawn_file_actions_addopen");
    } else {
      SpawnFileActions::check(posix_spawn_file_actions_addclose(actions.get(), fd),
                              "posix_spawn_file_actions_addclose");
    }
  }
  if (!options.workingDirectory.empty()) {
    SpawnFileActions::check(
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory.c_str()),
        "posix_spawn_file_actions_addchdir_np");
  }

  SpawnAttributes attributes;
  const sigset_t defaults = signalsToDefault();
  sigset_t nothingBlocked;
  sigemptyset(&nothingBlocked);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setsigmask(attributes.get(), &nothingBlocked);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.executable.c_str()));
  for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.environment) {
    for (const std::string& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, options.executable.c_str(), actions.get(), attributes.get(),
                             argv.data(), options.environment ? envp.data() : environ);
  if (rc != 0) throw errorCode(rc, "posix_spawn failed: " + options.executable);

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->processFd.reset(::pidfd_open(pid, 0));
  if (!state->processFd) {
    const std::system_error error = errnoError("pidfd_open");
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw error;
  }
  ChildProcess child;
  child.state_ = std::move(state);
  return child;
}

pid_t ChildProcess::pid() const noexcept { return state_ ? state_->pid : -1; }

int ChildProcess::processFd() const noexcept { return state_ ? state_->processFd.get() : -1; }

void ChildProcess::kill() {
  if (!state_) return;
  // The descriptor names this very process even after its end, so a reused pid is never hit.
  if (::pidfd_send_signal(state_->processFd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    throw errnoError("pidfd_send_signal");
  }
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  return waitUntil(std::chrono::steady_clock::now() + timeout);
}

ExitStatus ChildProcess::wait() { return *waitUntil(std::nullopt); }

std::optional<ExitStatus> ChildProcess::exitStatus() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::optional<ExitStatus> ChildProcess::waitUntil(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!state_) throw errorCode(ECHILD, "waitid failed: no child process");
  const int fd = state_->processFd.get();
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->status) return state_->status;
      siginfo_t info{};
      if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG) != 0) {
        if (errno != EINTR) throw errnoError("waitid");
        continue;
      }
      if (info.si_pid != 0) {
        state_->status = statusOf(info);
        return state_->status;
      }
    }
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) return std::nullopt;
      left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
    }
    const std::array<int, 1> fds{fd};
    waitForAny(fds, left);
  }
}

}  // namespace tessaro::platform::os
