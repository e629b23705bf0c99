/*
 * Holds one string in a function-local static and reads or changes it under a single lock,
 * overwriting the old characters in memory before they are replaced or dropped.
 */
#include "beatport/client/core/sign_in/code_verifier_slot.h"

#include <openssl/crypto.h>

#include <mutex>

namespace beatport::codeVerifierSlot {
namespace {

struct Slot {
  std::mutex lock;
  std::string text;
};

Slot& slot() {
  static Slot instance;
  return instance;
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

std::string read() {
  std::lock_guard<std::mutex> guard(slot().lock);
  return slot().text;
}

void write(const std::string& verifier) {
  std::lock_guard<std::mutex> guard(slot().lock);
  wipe(slot().text);
  slot().text = verifier;
}

void clear() {
  std::lock_guard<std::mutex> guard(slot().lock);
  wipe(slot().text);
}

std::string take() {
  std::lock_guard<std::mutex> guard(slot().lock);
  // Copy and wipe share one lock, so two callers cannot both take the same verifier.
  std::string text = slot().text;
  wipe(slot().text);
  return text;
}

}  // namespace beatport::codeVerifierSlot
