/*
 * Checks how named memory blocks are created, opened, closed and moved. The creator owns the name
 * and takes it away on closing, while a reader's mapping stays valid on its own. Failures are
 * compared by their text through errorText. The system shares these names between processes, so
 * blocks are created under names from uniqueName.
 */
#include "analysis/ipc/shared_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "analysis/ipc/exception.h"
#include "analysis/tests/channel_test_support.h"

namespace tessaro::inference::ipc {
namespace {

// Empty text means that nothing was thrown. An exception of another type is not caught and fails
// the test.
std::string errorText(auto&& call) {
  try {
    call();
  } catch (const IpcError& error) {
    return error.what();
  }
  return "";
}

TEST(AnalysisSharedMemory, AReaderSeesTheWritersBytesAndKeepsThemAfterTheWriterCloses) {
  const std::string name = testing::uniqueName("tso-shm");
  SharedMemory writer = SharedMemory::create(name, 64);
  EXPECT_EQ(writer.name(), name);
  EXPECT_EQ(writer.size(), 64u);
  std::memcpy(writer.data(), "block", 5);

  SharedMemory reader = SharedMemory::open(name, 64);
  EXPECT_EQ(std::memcmp(reader.data(), "block", 5), 0);
  writer.close();
  writer.close();
  EXPECT_EQ(writer.size(), 0u);
  EXPECT_EQ(std::memcmp(reader.data(), "block", 5), 0);
  // The name went with its creator.
  EXPECT_EQ(errorText([&] { SharedMemory::open(name, 64); }), "OpenFileMapping failed: " + name);
}

TEST(AnalysisSharedMemory, CreationNeedsANewNameAndASize) {
  const std::string name = testing::uniqueName("tso-shm");
  SharedMemory first = SharedMemory::create(name, 32);
  // Another process holding the name first must not hand us its block.
  EXPECT_EQ(errorText([&] { SharedMemory::create(name, 32); }), "CreateFileMapping failed: " + name);
  // The generated name is not kept, so only the start of the message is compared; rfind at
  // position 0 is a prefix test.
  EXPECT_EQ(errorText([&] { SharedMemory::create(testing::uniqueName("tso-shm"), 0); }).rfind("CreateFileMapping failed: ", 0),
            0u);
  EXPECT_EQ(errorText([] { SharedMemory::create("bad/name", 32); }), "CreateFileMapping failed: bad/name");
}

TEST(AnalysisSharedMemory, OpeningMapsWhatExistsAndNoMore) {
  const std::string name = testing::uniqueName("tso-shm");
  SharedMemory block = SharedMemory::create(name, 100);
  // The name exists but holds 100 bytes, so opening succeeds and the mapping step is the one that
  // fails.
  EXPECT_EQ(errorText([&] { SharedMemory::open(name, 101); }), "MapViewOfFile failed: " + name);
  SharedMemory whole = SharedMemory::open(name, 0);
  // size() repeats the size that was asked for, here 0, while mappedLength() gives the real one.
  EXPECT_EQ(whole.size(), 0u);
  EXPECT_EQ(whole.mappedLength(), 100u);
  EXPECT_EQ(errorText([] { SharedMemory::open("tso-shm-that-does-not-exist", 8); }),
            "OpenFileMapping failed: tso-shm-that-does-not-exist");
}

TEST(AnalysisSharedMemory, MovingHandsTheBlockOver) {
  const std::string name = testing::uniqueName("tso-shm");
  SharedMemory source = SharedMemory::create(name, 16);
  source.data()[0] = 9;
  SharedMemory target(std::move(source));
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(source.size(), 0u);
  EXPECT_EQ(target.data()[0], 9);
  SharedMemory other = SharedMemory::create(testing::uniqueName("tso-shm"), 8);
  // The target already holds an 8-byte block, which the assignment has to replace with the moved
  // one.
  other = std::move(target);
  EXPECT_EQ(other.name(), name);
  SharedMemory& alias = other;
  // Moving a block onto itself must keep it; releasing the old block first would lose the only
  // one.
  other = std::move(alias);
  EXPECT_EQ(other.size(), 16u);
  source.close();  // a moved-from block releases nothing
  EXPECT_NO_THROW(SharedMemory::open(name, 16));
}

}  // namespace
}  // namespace tessaro::inference::ipc
