/*
 * Computes SHA-256 through OpenSSL's EVP calls, either in pieces over a context that the object
 * owns or in one call for bytes already at hand. The short and hexadecimal forms are both cut from
 * that one-call hash. Each EVP result passes through check, so a failure surfaces as
 * std::bad_alloc and never as a wrong hash.
 */
#include "common/file-replacement/content_hash.h"

#include <openssl/evp.h>

#include <new>

namespace tessaro::files {
namespace {

void check(int done) {
  if (done != 1) throw std::bad_alloc();
}

}  // namespace

void ContentHash::Free::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

ContentHash::ContentHash() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
}

ContentHash::~ContentHash() = default;

void ContentHash::add(std::span<const std::byte> bytes) { check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size())); }

Sha256 ContentHash::finish() {
  Sha256 hash{};
  check(EVP_DigestFinal_ex(context_.get(), hash.data(), nullptr));
  // A finished context takes no more bytes until it is initialised again.
  check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
  return hash;
}

Sha256 ContentHash::of(std::span<const std::byte> bytes) {
  Sha256 hash{};
  check(EVP_Digest(bytes.data(), bytes.size(), hash.data(), nullptr, EVP_sha256(), nullptr));
  return hash;
}

std::uint64_t ContentHash::shortOf(std::span<const std::byte> bytes) {
  const Sha256 hash = of(bytes);
  std::uint64_t value = 0;
  // Runs from byte 7 down so that byte 0 ends up lowest: a hash starting 01 02 and then six zero
  // bytes gives 0x0201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | hash[static_cast<std::size_t>(i)];
  return value;
}

std::string ContentHash::hexOf(std::span<const std::byte> bytes, std::size_t characters) {
  // A count above the 64 digits of the hash gives all 64.
  return hexText(of(bytes)).substr(0, characters);
}

std::string ContentHash::hexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace tessaro::files
