#include "decode-addon/files/read_attempt.h"

#include <exception>
#include <utility>

#include "decode-addon/files/guarded_read.h"

namespace {

thread_local ReadAttempt* current = nullptr;

}  // namespace

FileRewrittenWhileRead::FileRewrittenWhileRead(const std::string& path, int tries)
    : std::runtime_error(path + " was rewritten while it was read, " + std::to_string(tries) + " times in a row") {}

ReadAttempt::ReadAttempt() noexcept : outer_(current) { current = this; }

ReadAttempt::~ReadAttempt() { current = outer_; }

void ReadAttempt::run(const std::function<void()>& work) {
  for (int tried = 1;; ++tried) {
    std::exception_ptr failure;
    std::string changed;
    {
      ReadAttempt attempt;
      try {
        work();
      } catch (const LongWaitAhead&) {
        throw;  // the work is made again elsewhere, from the start; its reads go with this try
      } catch (...) {
        failure = std::current_exception();
      }
      changed = attempt.finish();
    }
    if (changed.empty()) {
      if (failure) std::rethrow_exception(failure);
      return;
    }
    if (tried == kMostTries) throw FileRewrittenWhileRead(changed, tried);
  }
}

void ReadAttempt::stepAsideFor(const GuardedRead* waiting) noexcept {
  if (current == nullptr) return;
  for (const std::shared_ptr<GuardedRead>& other : current->reads_) {
    if (other.get() != waiting) other->stepAside();
  }
}

void ReadAttempt::enlist(const std::shared_ptr<GuardedRead>& read) {
  if (current != nullptr) current->reads_.push_back(read);
}

void ReadAttempt::noteChanged(const std::string& path) {
  if (current != nullptr && current->noted_.empty()) current->noted_ = path;
}

std::string ReadAttempt::finish() {
  // The reads that hold their lock let go first, so that none of them keeps out a writer that a read
  // which takes the lock again to look at the file waits behind.
  std::vector<GuardedRead*> later;
  for (const std::shared_ptr<GuardedRead>& read : reads_) {
    if (read->writerHadTurn()) {
      later.push_back(read.get());
    } else {
      read->finish();
    }
  }
  for (GuardedRead* read : later) read->finish();
  std::string changed = std::move(noted_);
  for (const std::shared_ptr<GuardedRead>& read : reads_) {
    if (changed.empty() && read->changed()) changed = read->path();
  }
  return changed;
}
