#pragma once
// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator serves every call, and its
// allocation and release hooks count them instead of this library's wrappers.
namespace tso::testing::allocations {

// Installs the hooks once when a sanitizer runtime is loaded; whether they count.
bool countsThroughSanitizerHooks() noexcept;

}  // namespace tso::testing::allocations
