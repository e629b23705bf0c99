#pragma once
// Identifiers and secrets drawn from the system's cryptographic generator (OpenSSL's RAND_bytes).
#include <cstdint>
#include <string>

namespace beatport {

// Random bytes; throws std::runtime_error when the generator fails.
void randomBytes(void* out, std::size_t count);

// A version-4 UUID in lower-case hexadecimal (8-4-4-4-12 digits, "4" starting the third group,
// 8, 9, a or b the fourth).
std::string randomUuid();

// A number in [low, high], uniform.
std::uint32_t randomBetween(std::uint32_t low, std::uint32_t high);

// `length` characters drawn uniformly from `alphabet` (at most 256 characters).
std::string randomText(std::size_t length, const std::string& alphabet);

}  // namespace beatport
