#pragma once
// Whether this library's allocator wrappers are the process's allocator (allocator_wrappers.cpp).
namespace tso::testing::allocations {

bool interposesAllocator() noexcept;

}  // namespace tso::testing::allocations
