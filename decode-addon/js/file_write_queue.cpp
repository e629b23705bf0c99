/*
 * Runs the workers of one path one after another, while different paths do not wait for each
 * other. An entry in waiting_ marks a path as busy, and its list holds only workers not yet
 * started.
 */
#include "decode-addon/js/file_write_queue.h"

FileWriteQueue::~FileWriteQueue() {
  for (auto& [path, workers] : waiting_) {
    for (Napi::AsyncWorker* worker : workers) delete worker;
  }
}

FileWriteQueue& FileWriteQueue::of(Napi::Env env) { return *env.GetInstanceData<FileWriteQueue>(); }

void FileWriteQueue::submit(const std::string& path, Napi::AsyncWorker* worker) {
  const auto [entry, first] = waiting_.try_emplace(path);
  if (!first) {
    entry->second.push_back(worker);
    return;
  }
  try {
    worker->Queue();
  } catch (...) {
    // Without this, later workers for the path would wait behind one that never started.
    waiting_.erase(entry);
    throw;
  }
}

void FileWriteQueue::finished(const std::string& path) {
  const auto entry = waiting_.find(path);
  if (entry == waiting_.end()) return;
  while (!entry->second.empty()) {
    Napi::AsyncWorker* next = entry->second.front();
    entry->second.pop_front();
    try {
      next->Queue();
      return;
    } catch (const Napi::Error&) {
      // A write the runtime would not take is dropped, and the next one goes.
      delete next;
    }
  }
  waiting_.erase(entry);
}
