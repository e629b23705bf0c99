/*
 * Checks that flushing a stdio stream reports success for a regular file and failure for a pipe,
 * which has no device to sync to.
 */
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/os/descriptors/file_flush.h"
#include "platform/os/channels/pipe.h"

namespace {

using tessaro::platform::os::flushToDevice;

TEST(FileFlush, ReachesTheDeviceForAFile) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "tso-file-flush-test.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fputs("data", file), 1);
  EXPECT_TRUE(flushToDevice(file));
  std::fclose(file);
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  std::filesystem::remove(path);
}

TEST(FileFlush, ReportsAStreamWithNoDeviceBehindIt) {
  // fsync refuses a pipe: the caller must learn that nothing was made durable.
  tessaro::platform::os::Pipe pipe = tessaro::platform::os::Pipe::create();
  // release gives the descriptor up to the stream, so fclose closes it and the Pipe does not close
  // it a second time.
  std::FILE* stream = fdopen(pipe.writeEnd.release(), "wb");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fputs("x", stream), 1);
  EXPECT_FALSE(flushToDevice(stream));
  std::fclose(stream);
}

}  // namespace
