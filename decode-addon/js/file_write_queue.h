#pragma once
// Path writes of one file run one after another, each taking a thread of the runtime's pool only
// when its turn comes: writes queued on one file never hold a pool thread each, waiting for the one
// before them. Paths are told apart as given; the file's own lock keeps writes through two paths of
// one file in order. One queue per JavaScript environment, used on its thread only.
#include <deque>
#include <map>
#include <string>

#include <napi.h>

class FileWriteQueue {
 public:
  FileWriteQueue() = default;
  // Workers never queued go with the environment.
  ~FileWriteQueue();
  FileWriteQueue(const FileWriteQueue&) = delete;
  FileWriteQueue& operator=(const FileWriteQueue&) = delete;

  // The environment's queue, made with the module.
  static FileWriteQueue& of(Napi::Env env);

  // Queues the worker at once when no write of the path runs, else when those before it are done.
  // Throws Napi::Error when it cannot be queued.
  void submit(const std::string& path, Napi::AsyncWorker* worker);
  // Called on completion of each submitted write: queues the next write of the path.
  void finished(const std::string& path);

 private:
  // A path is present while one of its writes runs; its list holds those that wait.
  std::map<std::string, std::deque<Napi::AsyncWorker*>> waiting_;
};
