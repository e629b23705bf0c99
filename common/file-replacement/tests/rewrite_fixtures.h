#pragma once
// What the tests of rewrites in place share: files of patterned bytes, a rewrite as a writer of tags
// makes one, and the state a writer killed part way leaves, made by the writer itself (a journal
// sealed over a descriptor that takes no writes is what a kill right after the seal leaves; the
// file is then torn the way a kill part way through its writing would tear it: its first pages
// new, the rest old).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <system_error>

#include "common/file-replacement/rewrite_journal.h"

namespace tessaro::files::testing {

inline constexpr uid_t kNobody = 65534;

inline std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string patterned(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093 + seed) % 26);
  return bytes;
}

inline std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); }

// A rewrite as a writer of tags makes one: a new tag at the front and the file's own bytes behind it,
// moved; `old` is the file's content, `tag` the new front.
struct MovingRewrite {
  std::string old;
  std::string tag;
  std::uint64_t kept;  // the file's own bytes kept behind the tag, from `cut` on
  std::uint64_t cut;

  std::string expected() const { return tag + old.substr(cut, kept); }
  void addTo(RewriteJournal& journal, int file) const {
    journal.add(0, bytesOf(tag));
    journal.addFrom(tag.size(), file, cut, kept);
  }
};

// A tag that grows from 200,000 bytes to 300,000 and moves the rest of the file towards its end, in
// a file of the same size (so that no room is made before the file changes).
inline MovingRewrite tagGrownIntoPadding() {
  const std::string old = patterned(3 * 1048576 + 17, 1);
  return {old, std::string(300000, 'T'), old.size() - 300000, 200000};
}

// What a writer killed right after sealing its journal leaves: the journal (its path), and the file
// as it was. The journal is sealed over a descriptor that takes no writes, so its writing into the
// file fails at once.
inline std::filesystem::path sealedAndKilled(const std::filesystem::path& path, const MovingRewrite& rewrite) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(file, 0);
  std::filesystem::path journal;
  {
    RewriteJournal writer(file);
    journal = writer.path();
    rewrite.addTo(writer, file);
    EXPECT_THROW(writer.apply(rewrite.expected().size()), std::system_error);
  }
  ::close(file);
  EXPECT_TRUE(std::filesystem::exists(journal));
  return journal;
}

// What a writer killed part way through writing the file leaves: the journal (its path), and the
// file's first `pages` pages new, the rest old.
inline std::filesystem::path tornByKill(const std::filesystem::path& path, const MovingRewrite& rewrite, std::size_t pages = 0) {
  const std::filesystem::path journal = sealedAndKilled(path, rewrite);
  const std::string expected = rewrite.expected();
  const std::size_t length = pages != 0 ? pages * 4096 : expected.size() / 2 / 4096 * 4096;
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write(expected.data(), static_cast<std::streamsize>(length));
  return journal;
}

// What a writer killed while it wrote its journal leaves: a journal never sealed, the file never
// touched (made in a child that ends before the seal). Its path, empty where the child failed.
inline std::filesystem::path neverSealed(const std::filesystem::path& path, const MovingRewrite& rewrite) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    try {
      auto* journal = new RewriteJournal(file);
      rewrite.addTo(*journal, file);
      const std::string name = journal->path().native();
      if (::write(report[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(2);
    } catch (const std::exception&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string name(4096, '\0');
  const ssize_t length = ::read(report[0], name.data(), name.size());
  ::close(report[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || length <= 0) return {};
  name.resize(static_cast<std::size_t>(length));
  return name;
}

// Runs `work` in a child as the user and group `user`: its exit status (`work`'s answer), or -1
// where the child did not end by itself.
inline int exitOfChildAs(uid_t user, const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(120);
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tessaro::files::testing
