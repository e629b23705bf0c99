/*
 * Exercises shared memory that is found by name, the views mapped from it, and anonymous regions
 * reached by descriptor alone. A handle from create or open supplies a descriptor, MappedView maps
 * it, and the mapped bytes carry data between handles and processes. Names outlive the processes
 * that made them, so the tests build them from the process id and check who removes them: the
 * creating handle on close, or one of two sweeps by prefix. Where a failure could show up as
 * SIGBUS, a child process does the access, so that the test program survives to report it.
 */
#include "platform/os/memory/shared_memory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/os/tests/test_child_runner.h"
#include "platform/os/tests/error_of.h"

namespace tessaro::platform::os {
namespace {

// The backslash is an ordinary character in a POSIX name, so "Local\..." is one flat file name
// under /dev/shm and not a folder.
std::string uniqueName(const char* what) {
  return std::string("Local\\tso_test_") + what + "_" + std::to_string(::getpid());
}

using testing::errorOf;

TEST(NamedSharedMemory, CreatorAndOpenerShareBytes) {
  const std::string name = uniqueName("share");
  NamedSharedMemory creator = NamedSharedMemory::create(name, 4096, CreateMode::mustBeNew);
  EXPECT_TRUE(creator.createdHere());
  EXPECT_EQ(creator.posixName(), "/" + name);
  EXPECT_EQ(creator.size(), 4096u);

  struct stat info {};
  ASSERT_EQ(::fstat(creator.fd(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(::fcntl(creator.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  MappedView writer = MappedView::map(creator.fd(), 4096);
  // Six bytes, so that the terminating zero is copied along with the five letters.
  std::memcpy(writer.data(), "hello", 6);

  NamedSharedMemory opener = NamedSharedMemory::open(name);
  EXPECT_FALSE(opener.createdHere());
  MappedView reader = MappedView::map(opener.fd(), 4096, false);
  EXPECT_STREQ(static_cast<const char*>(reader.data()), "hello");
}

TEST(NamedSharedMemory, ChildProcessMapsTheSegmentByName) {
  const std::string name = uniqueName("child");
  NamedSharedMemory creator = NamedSharedMemory::create(name, 4096, CreateMode::mustBeNew);
  MappedView view = MappedView::map(creator.fd(), 4096);
  std::memcpy(view.data(), "from the parent", 15);

  const testing::ChildRun read = testing::runTestChild({"read-shm", name, "15"});
  EXPECT_EQ(read.status, (ExitStatus{0, 0}));
  EXPECT_EQ(read.output, "from the parent");

  EXPECT_EQ(testing::runTestChild({"write-shm", name, "from the child"}).status.code, 0);
  // The child's 14 bytes replace the first 14 of the 15 written above and must show in a mapping
  // made before the child ran.
  EXPECT_EQ(std::string(static_cast<const char*>(view.data()), 14), "from the child");

  // Reading 8192 bytes of a 4096-byte object would raise SIGBUS on the second page: the child
  // must get an error instead and end by itself.
  EXPECT_EQ(testing::runTestChild({"read-shm", name, "8192"}).status, (ExitStatus{3, 0}));

  // Closing the creator removes the name, so the child's open now fails with exit code 3, although
  // `view` is still mapped here.
  creator.close();
  EXPECT_EQ(testing::runTestChild({"read-shm", name, "15"}).status, (ExitStatus{3, 0}));
}

TEST(NamedSharedMemory, ExistingObjectKeepsItsSize) {
  const std::string name = uniqueName("keep");
  NamedSharedMemory creator = NamedSharedMemory::create(name, 8192, CreateMode::openOrCreate);
  ASSERT_TRUE(creator.createdHere());
  // A smaller, an equal and a larger request must all leave the 8192 bytes alone: shrinking an
  // object under another process's mapping would make its next access past the new end raise
  // SIGBUS.
  for (std::uint64_t askedSize : {100u, 8192u, 65536u}) {
    NamedSharedMemory second = NamedSharedMemory::create(name, askedSize, CreateMode::openOrCreate);
    EXPECT_FALSE(second.createdHere());
    EXPECT_EQ(second.size(), 8192u) << askedSize;
  }
  EXPECT_EQ(errorOf([&] { NamedSharedMemory::create(name, 8192, CreateMode::mustBeNew); }), EEXIST);
}

TEST(NamedSharedMemory, OnlyTheCreatorUnlinksTheName) {
  const std::string name = uniqueName("unlink");
  NamedSharedMemory creator = NamedSharedMemory::create(name, 4096, CreateMode::mustBeNew);
  // One handle opened the object and the other found it through openOrCreate; if closing either
  // removed the name, the open after them would throw.
  NamedSharedMemory::open(name).close();
  NamedSharedMemory::create(name, 4096, CreateMode::openOrCreate).close();
  EXPECT_NO_THROW(NamedSharedMemory::open(name));

  // A moved handle carries the duty to unlink with it.
  NamedSharedMemory moved = std::move(creator);
  // Closing the emptied handle must leave the name in place, as the duty now lies with `moved`.
  creator.close();
  EXPECT_NO_THROW(NamedSharedMemory::open(name));
  moved.close();
  EXPECT_EQ(errorOf([&] { NamedSharedMemory::open(name); }), ENOENT);
}

TEST(NamedSharedMemory, NamesLeftBehindAreRemovedByPrefix) {
  const std::string prefix = uniqueName("left") + "-";
  // Left as a killed creator leaves them: the names exist, nobody will unlink them.
  for (const char* suffix : {"1", "a2"}) {
    // Made by shm_open directly, so there is no handle whose close would remove the names.
    const int fd = ::shm_open(("/" + prefix + suffix).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
  }
  // Differs from the prefix just in the character after the process id, "x" instead of "-", so a
  // match on anything shorter than the full prefix would wrongly remove it.
  const std::string other = uniqueName("left") + "x";
  NamedSharedMemory kept = NamedSharedMemory::create(other, 4096, CreateMode::mustBeNew);
  NamedSharedMemory opened = NamedSharedMemory::open(prefix + "1");
  MappedView view = MappedView::map(opened.fd(), 4096);
  static_cast<char*>(view.data())[0] = 'k';

  EXPECT_EQ(removeNamedSharedMemory(prefix), 2u);
  EXPECT_EQ(errorOf([&] { NamedSharedMemory::open(prefix + "1"); }), ENOENT);
  EXPECT_EQ(errorOf([&] { NamedSharedMemory::open(prefix + "a2"); }), ENOENT);
  EXPECT_NO_THROW(NamedSharedMemory::open(other));
  // Unlinking takes away the name alone; the memory lives on while a mapping or descriptor refers
  // to it.
  EXPECT_EQ(static_cast<char*>(view.data())[0], 'k');
  EXPECT_EQ(removeNamedSharedMemory(prefix), 0u);
  EXPECT_THROW(removeNamedSharedMemory("a/b"), std::invalid_argument);
}

TEST(NamedSharedMemory, NamesOfEndedCreatorsAreRemovedAndThoseOfRunningOnesKept) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  // Reaping the child frees its id, so this creator no longer exists in the process table.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // Ended but not reaped until the end of the test.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t exit{};
  // WNOWAIT waits for the exit but leaves the child unreaped. Its id is still taken and a kill
  // with signal 0 would succeed, so a plain existence check would take this ended creator for a
  // running one.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &exit, WEXITED | WNOWAIT), 0);

  // Names "<prefix><creator>"; "<prefix>other" is of another kind.
  const std::string prefix = uniqueName("creators") + "-";
  // Receives the object's name without the leading slash and returns the creator's id, or nullopt
  // for a name that carries none. A rest such as "-123" parses to -123, so the sweep is also
  // handed zero and negative ids, which it must not take for ended processes.
  const auto creatorOf = [&](const std::string& name) -> std::optional<int> {
    const std::string rest = name.substr(prefix.size());
    if (rest == "other") return std::nullopt;
    return std::stoi(rest);
  };
  struct Case {
    std::string rest;
    bool removed;
  };
  const Case cases[] = {
      {std::to_string(ended), true},
      {std::to_string(zombie), true},
      {std::to_string(::getpid()), false},  // this process runs
      {"1", false},                         // so does init
      {"0", false},                         // would address this process group
      {"-" + std::to_string(ended), false},
      {"other", false},
  };
  for (const Case& c : cases) {
    const int fd = ::shm_open(("/" + prefix + c.rest).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  // Another prefix is not looked at, whatever its names.
  const std::string elsewhere = uniqueName("elsewhere") + "-" + std::to_string(ended);
  NamedSharedMemory kept = NamedSharedMemory::create(elsewhere, 4096, CreateMode::mustBeNew);

  EXPECT_EQ(removeNamedSharedMemoryOfEndedProcesses(prefix, creatorOf), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    // A kept name must still open, which counts as error 0. The unlink after it clears the kept
    // names, which no handle owns; for the removed ones it fails without effect.
    EXPECT_EQ(errorOf([&] { NamedSharedMemory::open(prefix + c.rest); }), c.removed ? ENOENT : 0);
    ::shm_unlink(("/" + prefix + c.rest).c_str());
  }
  EXPECT_NO_THROW(NamedSharedMemory::open(elsewhere));
  EXPECT_THROW(removeNamedSharedMemoryOfEndedProcesses("a/b", creatorOf), std::invalid_argument);
  EXPECT_EQ(::waitpid(zombie, nullptr, 0), zombie);
}

TEST(NamedSharedMemory, ErrorsNameTheCall) {
  try {
    NamedSharedMemory::open(uniqueName("missing"));
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find("shm_open failed"), std::string::npos) << error.what();
  }
  EXPECT_THROW(NamedSharedMemory::create("a/b", 4096, CreateMode::openOrCreate), std::invalid_argument);
}

// The kernel accepts an id map in a single write, so a short count is a failure and not a reason
// to write the rest.
bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return written;
}

// In a child with its own, 1 MiB shared-memory folder: an object that does not fit is refused when
// it is created, and one that fits can be written to its end. (Storage reserved only on first touch
// would let the creation succeed and the first write past the folder's room raise SIGBUS.)
TEST(NamedSharedMemory, StorageIsReservedWhenCreated) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both ids are read before unshare: in the new user namespace they would show as the overflow
    // id until the maps are written.
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied,
    // and the mounts are made private first so that the small tmpfs does not spread to the
    // parent's namespace. The first step that fails ends the child with 77.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", uid + " " + uid + " 1") ||
        !writeFile("/proc/self/gid_map", gid + " " + gid + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m") != 0) {
      ::_exit(77);
    }
    try {
      // 4 MiB into a folder of 1 MiB.
      NamedSharedMemory::create("Local\\too_big", 4 << 20, CreateMode::mustBeNew);
      ::_exit(1);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::no_space_on_device) ::_exit(2);
    }
    // The refused creation must not leave its name behind.
    if (::access("/dev/shm/Local\\too_big", F_OK) == 0) ::_exit(3);
    NamedSharedMemory fits = NamedSharedMemory::create("Local\\fits", 512 << 10, CreateMode::openOrCreate);
    MappedView view = MappedView::map(fits.fd(), 512 << 10);
    // Touches all 524288 bytes, half of the folder's room; a page without storage behind it would
    // raise SIGBUS here.
    std::memset(view.data(), 1, 512 << 10);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user and mount namespaces here";
  // 1 means that the oversized object was created, 2 that it was refused with another error, 3
  // that its name stayed behind or a later call threw nothing but the name check failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(NamedSharedMemory, ReadOnlyHandleRefusesWritableMapping) {
  const std::string name = uniqueName("readonly");
  NamedSharedMemory creator = NamedSharedMemory::create(name, 4096, CreateMode::mustBeNew);
  NamedSharedMemory reader = NamedSharedMemory::open(name, false);
  // The kernel refuses a shared writable mapping of a descriptor opened read-only with EACCES.
  EXPECT_EQ(errorOf([&] { MappedView::map(reader.fd(), 4096, true); }), EACCES);
  EXPECT_NO_THROW(MappedView::map(reader.fd(), 4096, false));
}

TEST(MappedView, RefusesRangesPastTheEnd) {
  const std::string name = uniqueName("bounds");
  NamedSharedMemory memory = NamedSharedMemory::create(name, 10000, CreateMode::mustBeNew);
  // The 10000 bytes end inside the third page, so mmap itself would accept 4096 bytes at 8192,
  // though they run to 12288. With length ~0 and offset 1 the sum wraps round to 0, so a check
  // that compares offset + length with the size would let it pass. The last pair is an empty
  // range, refused as well.
  const struct {
    std::uint64_t length;
    std::uint64_t offset;
  } refused[] = {{10001, 0}, {1, 10000}, {4096, 8192}, {1, 20000}, {~0ull, 1}, {0, 0}};
  for (const auto& range : refused) {
    EXPECT_EQ(errorOf([&] { MappedView::map(memory.fd(), range.length, true, range.offset); }), EINVAL)
        << range.length << "@" << range.offset;
  }
  // The last byte inside the object is reachable; pages past it are never mapped.
  MappedView whole = MappedView::map(memory.fd(), 10000);
  static_cast<char*>(whole.data())[9999] = 'z';
  MappedView tail = MappedView::map(memory.fd(), 1, false, 9999);
  EXPECT_EQ(*static_cast<const char*>(tail.data()), 'z');
  EXPECT_EQ(tail.length(), 1u);
}

TEST(MappedView, UnalignedOffsetSeesTheSameBytes) {
  UniqueFd region = createAnonymousRegion("offsets", 3 * 4096);
  MappedView whole = MappedView::map(region.get(), 3 * 4096);
  auto* bytes = static_cast<unsigned char*>(whole.data());
  // Neighbouring bytes differ by 7 modulo 256, so a view that starts a few bytes off cannot
  // compare equal.
  for (int i = 0; i < 3 * 4096; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  // mmap takes offsets in whole pages only, so the view has to hide the difference. With 4096-byte
  // pages, 4095 starts on the last byte of the first page and runs into the second, 4096 is
  // aligned, and 5000 lies 904 bytes into the second page.
  for (std::uint64_t offset : {1u, 4095u, 4096u, 5000u}) {
    MappedView part = MappedView::map(region.get(), 100, false, offset);
    EXPECT_EQ(std::memcmp(part.data(), bytes + offset, 100), 0) << offset;
  }
  MappedView moved = std::move(whole);
  // The moved-from view must be empty, or both would unmap the same address.
  EXPECT_EQ(whole.data(), nullptr);
  EXPECT_EQ(moved.data(), bytes);
}

TEST(AnonymousRegion, HasItsSizeAndCannotBeResized) {
  UniqueFd region = createAnonymousRegion("fixed", 65536);
  struct stat info {};
  ASSERT_EQ(::fstat(region.get(), &info), 0);
  EXPECT_EQ(info.st_size, 65536);
  EXPECT_EQ(::fcntl(region.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // EPERM is how a memory file sealed against resizing answers ftruncate. Both directions are
  // tried, from 65536 down to 4096 and up to 1 MiB.
  EXPECT_NE(::ftruncate(region.get(), 4096), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::ftruncate(region.get(), 1 << 20), 0);
}

}  // namespace
}  // namespace tessaro::platform::os
