#include "testing/thread-allocations/planted_calls.h"

#include <pthread.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace tso::testing::allocations {
namespace {

// Keeps the compiler from leaving out an allocation whose memory is never used.
void keep(const void* pointer) { asm volatile("" : : "g"(pointer) : "memory"); }

PlantedCalls makeCalls() {
  PlantedCalls made;
  const auto pair = [&made](void* pointer) {
    keep(pointer);
    std::free(pointer);
    ++made.allocations;
    ++made.releases;
  };
  pair(std::malloc(64));
  pair(std::calloc(8, 8));
  pair(std::aligned_alloc(64, 128));
  void* aligned = nullptr;
  if (posix_memalign(&aligned, 64, 256) == 0) pair(aligned);
  pair(strdup("a text of the planted thread"));
  // A realloc that moves its block frees the old one; one that keeps it in place may free it.
  void* grown = std::malloc(16);
  keep(grown);
  grown = std::realloc(grown, 1 << 20);
  keep(grown);
  std::free(grown);
  made.allocations += 2;
  made.releases += 2;
  auto* number = new int(7);
  keep(number);
  delete number;
  auto* numbers = new int[100];
  keep(numbers);
  delete[] numbers;
  auto* line = new (std::align_val_t{64}) char[64];
  keep(line);
  operator delete[](line, std::align_val_t{64});
  made.allocations += 3;
  made.releases += 3;
  // A container that grows frees its old storage.
  std::vector<double> values(4);
  keep(values.data());
  values.resize(4096);
  keep(values.data());
  made.allocations += 2;
  made.releases += 1;
  std::vector<double>().swap(values);
  made.releases += 1;
  return made;
}

}  // namespace

namespace {

struct Planting {
  const char* threadName;
  PlantedCalls made;
};

void* plant(void* argument) {
  auto& planting = *static_cast<Planting*>(argument);
  pthread_setname_np(pthread_self(), planting.threadName);
  planting.made = makeCalls();
  // What the thread's end frees is not part of the plant.
  pthread_setname_np(pthread_self(), "tso.planted.end");
  return nullptr;
}

void* nothing(void*) { return nullptr; }

struct ThreadStartPlanting {
  const char* threadName;
  int error = 0;
};

void* plantStart(void* argument) {
  auto& planting = *static_cast<ThreadStartPlanting*>(argument);
  pthread_setname_np(pthread_self(), planting.threadName);
  pthread_t started;
  planting.error = pthread_create(&started, nullptr, &nothing, nullptr);
  if (planting.error == 0) pthread_join(started, nullptr);
  pthread_setname_np(pthread_self(), "tso.planted.end");
  return nullptr;
}

void runThread(void* (*body)(void*), void* argument) {
  pthread_t thread;
  if (const int error = pthread_create(&thread, nullptr, body, argument); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_create");
  }
  pthread_join(thread, nullptr);
}

}  // namespace

PlantedCalls plantCalls(const std::string& threadName) {
  // A plain thread: std::thread would free its start record on the new thread, under the name.
  Planting planting{threadName.c_str(), {}};
  runThread(&plant, &planting);
  return planting.made;
}

std::uint64_t plantThreadStart(const std::string& threadName) {
  ThreadStartPlanting planting{threadName.c_str()};
  runThread(&plantStart, &planting);
  if (planting.error != 0) throw std::system_error(planting.error, std::generic_category(), "pthread_create");
  return 1;
}

}  // namespace tso::testing::allocations
