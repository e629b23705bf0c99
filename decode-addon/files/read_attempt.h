#pragma once
// One try at a piece of work that reads files by path (guarded_read.h): the reads opened on its
// thread while it runs take part in it. A try during which a file it read changed gives nothing,
// whatever it came to, a result or a failure, since it may have mixed what the file held before and
// after: the work is made again, from the start, while the file keeps changing under it up to
// kMostTries times, and then fails with FileRewrittenWhileRead.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class GuardedRead;

// The file changed under every try of a read; the text names the file.
class FileRewrittenWhileRead : public std::runtime_error {
 public:
  FileRewrittenWhileRead(const std::string& path, int tries);
};

class ReadAttempt {
 public:
  static constexpr int kMostTries = 3;

  // Runs the work until no file it read changed meanwhile: its result or its failure then. Throws
  // FileRewrittenWhileRead once the file changed under kMostTries tries; a LongWaitAhead
  // (locked_file.h) ends the try at once and goes to the caller.
  static void run(const std::function<void()>& work);

  // A read of a file is about to wait for its lock on this thread, opened or taken again: every other
  // read of the try that runs here lets go of its lock, since the one that waits may wait behind a
  // writer of ours that waits for them. Nothing outside a try.
  static void stepAsideFor(const GuardedRead* waiting = nullptr) noexcept;
  // A read opened on this thread: the try that runs here takes part in it. Nothing outside a try.
  static void enlist(const std::shared_ptr<GuardedRead>& read);
  // What the try's work found changed by itself (a table of the file built from it before a change);
  // nothing outside a try.
  static void noteChanged(const std::string& path);

  ReadAttempt(const ReadAttempt&) = delete;
  ReadAttempt& operator=(const ReadAttempt&) = delete;

 private:
  ReadAttempt() noexcept;
  ~ReadAttempt();
  // Lets go of the reads' locks; the path of a file that changed during the try, empty when none did.
  std::string finish();

  ReadAttempt* outer_;
  std::vector<std::shared_ptr<GuardedRead>> reads_;
  std::string noted_;
};
