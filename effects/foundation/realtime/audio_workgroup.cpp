/*
 * Keeps a list of listeners and passes them the current workgroup, once when they are added and
 * again from the setter. One mutex guards the list, the id counter and the current value.
 */
#include "effects/foundation/realtime/audio_workgroup.h"

#include <map>
#include <mutex>

namespace tessaro {

namespace {

// Made while the library loads; listeners run under the lock and must not add or remove listeners.
struct WorkgroupRegistry {
  std::mutex lock;
  std::map<int, std::function<void(void*)>> listeners;
  int nextId = 1;
  void* current = nullptr;
};

WorkgroupRegistry& registry() {
  static WorkgroupRegistry instance;
  return instance;
}

[[maybe_unused]] WorkgroupRegistry& registryAtLoad = registry();

}  // namespace

int addAudioWorkgroupListener(std::function<void(void*)> listener) {
  WorkgroupRegistry& r = registry();
  std::lock_guard guard(r.lock);
  const int id = r.nextId++;
  // Called before it is stored and under the lock, so no change falls between this first value and
  // later ones. A listener that throws here is not added.
  listener(r.current);
  r.listeners.emplace(id, std::move(listener));
  return id;
}

void removeAudioWorkgroupListener(int id) {
  WorkgroupRegistry& r = registry();
  std::lock_guard guard(r.lock);
  // Listeners run under this lock, so once this returns the removed one is neither running nor
  // called again.
  r.listeners.erase(id);
}

void setAudioWorkgroup(void* workgroup) {
  WorkgroupRegistry& r = registry();
  std::lock_guard guard(r.lock);
  if (workgroup == r.current) return;
  // Listeners get the copy, not the argument; here that is null.
  r.current = copyAudioWorkgroup();
  for (auto& [id, listener] : r.listeners) listener(r.current);
}

void* audioWorkgroupOfDevice() { return nullptr; }

void* copyAudioWorkgroup() { return nullptr; }

bool fetchEngineAudioWorkgroup(std::string& error) {
  error = "No audio workgroups on this platform";
  return false;
}

int joinAudioWorkgroup(void*) { return -1; }

}  // namespace tessaro
