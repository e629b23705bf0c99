/*
 * Shares ownership of encoders by id, so that one handed out by find stays alive with its caller
 * after take has removed it from the table.
 */
#include "decode-addon/encoding/encoder_registry.h"

EncoderRegistry& EncoderRegistry::instance() {
  static EncoderRegistry registry;
  return registry;
}

void EncoderRegistry::put(std::uint32_t id, std::shared_ptr<AudioEncoder> encoder) {
  std::lock_guard lock(mutex_);
  encoders_[id] = std::move(encoder);
}

std::shared_ptr<AudioEncoder> EncoderRegistry::find(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto found = encoders_.find(id);
  return found == encoders_.end() ? nullptr : found->second;
}

std::shared_ptr<AudioEncoder> EncoderRegistry::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto found = encoders_.find(id);
  if (found == encoders_.end()) return nullptr;
  // Moved out before the erase, which destroys the entry and makes the iterator invalid.
  std::shared_ptr<AudioEncoder> encoder = std::move(found->second);
  encoders_.erase(found);
  return encoder;
}
