#include "platform/os/memory/anonymous_mapping.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace tessaro::platform::os {
namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Resident pages of [data, data + bytes), or -1 with errno when the range is not mapped.
long residentPages(void* data, std::size_t bytes) {
  std::vector<unsigned char> pages((bytes + kPage - 1) / kPage);
  if (::mincore(data, bytes, pages.data()) != 0) return -1;
  long resident = 0;
  for (unsigned char page : pages) resident += page & 1;
  return resident;
}

TEST(AnonymousMapping, PagesBecomeResidentOnlyWhenTouchedAndReadZero) {
  const std::size_t bytes = 4096 * kPage;
  AnonymousMapping mapping(bytes);
  ASSERT_NE(mapping.data(), nullptr);
  EXPECT_EQ(mapping.size(), bytes);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mapping.data()) % kPage, 0u);
  EXPECT_EQ(residentPages(mapping.data(), bytes), 0);

  auto* bytesOf = static_cast<unsigned char*>(mapping.data());
  bytesOf[5 * kPage + 3] = 7;
  bytesOf[bytes - 1] = 9;
  EXPECT_EQ(residentPages(mapping.data(), bytes), 2);
  EXPECT_EQ(bytesOf[5 * kPage + 2], 0);
  EXPECT_EQ(bytesOf[5 * kPage + 3], 7);
}

TEST(AnonymousMapping, DestructionAndResetUnmap) {
  void* address = nullptr;
  {
    AnonymousMapping mapping(16 * kPage);
    address = mapping.data();
    std::memset(address, 1, 16 * kPage);
  }
  errno = 0;
  EXPECT_EQ(residentPages(address, 16 * kPage), -1);
  EXPECT_EQ(errno, ENOMEM);

  AnonymousMapping mapping(8 * kPage);
  address = mapping.data();
  mapping.reset();
  EXPECT_EQ(mapping.data(), nullptr);
  EXPECT_EQ(mapping.size(), 0u);
  EXPECT_EQ(residentPages(address, 8 * kPage), -1);
}

TEST(AnonymousMapping, MoveHandsTheMappingOverOnce) {
  AnonymousMapping first(4 * kPage);
  void* address = first.data();
  AnonymousMapping second(std::move(first));
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(second.data(), address);
  AnonymousMapping third(2 * kPage);
  void* thirdAddress = third.data();
  third = std::move(second);
  EXPECT_EQ(third.data(), address);
  EXPECT_EQ(third.size(), 4 * kPage);
  EXPECT_EQ(residentPages(thirdAddress, 2 * kPage), -1);
}

TEST(AnonymousMapping, RefusalIsBadAllocAndZeroBytesAreEmpty) {
  // Beyond any x86-64 user address space.
  EXPECT_THROW(AnonymousMapping(std::size_t{1} << 62), std::bad_alloc);
  AnonymousMapping empty(0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
}  // namespace tessaro::platform::os
