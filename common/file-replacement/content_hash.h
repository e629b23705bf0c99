#pragma once
// The SHA-256 of bytes, in pieces as they are read (OpenSSL's).
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/file-replacement/rewrite_record.h"

struct evp_md_ctx_st;

namespace tessaro::files {

class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  void add(std::span<const std::byte> bytes);
  // The hash of all the bytes added; the hash starts anew.
  Sha256 finish();

  static Sha256 of(std::span<const std::byte> bytes);
  // The first 8 bytes of the hash, little-endian.
  static std::uint64_t shortOf(std::span<const std::byte> bytes);
  // The first `characters` hexadecimal digits of the hash.
  static std::string hexOf(std::span<const std::byte> bytes, std::size_t characters);
  // Bytes as lower-case hexadecimal digits, two a byte.
  static std::string hexText(std::span<const std::uint8_t> bytes);

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace tessaro::files
