// tso_thread_allocations.node: the counter's switch for a test's JavaScript, in the same file that
// LD_PRELOAD loads (process.dlopen of that file reaches the preloaded copy).
//   start(names)       counts from now on the allocator calls of every thread of that name, or of
//                      those names (an array of up to 4)
//   stop()             ends the count: [{threadId, name, allocations, releases, unkeptReleases,
//                      releaseStacks, threadStarts, threadStartStacks}], the stacks being the distinct
//                      ones of the releases (of the threads it started), the most frequent first:
//                      [{calls, frames}] (unkeptReleases found no room among them)
//   plant(threadName)  makes allocator calls of each kind on a thread of that name: {allocations, releases}
//   plantThreadStart(threadName)
//                      starts a thread from a thread of that name: {threadStarts}
//   mechanism()        "wrappers" (the library is the process's allocator) or "sanitizer hooks"
#include <napi.h>

#include <string>

#include "testing/thread-allocations/allocator_wrappers.h"
#include "testing/thread-allocations/counted_threads.h"
#include "testing/thread-allocations/planted_calls.h"
#include "testing/thread-allocations/sanitizer_hooks.h"

namespace tso::testing::allocations {
namespace {

std::string mechanism() {
  if (interposesAllocator()) return "wrappers";
  if (countsThroughSanitizerHooks()) return "sanitizer hooks";
  return {};
}

std::string threadNameArgument(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsString()) throw Napi::TypeError::New(info.Env(), "a thread name is a string");
  return info[0].As<Napi::String>().Utf8Value();
}

Napi::Value start(const Napi::CallbackInfo& info) {
  std::vector<std::string> names;
  if (info.Length() >= 1 && info[0].IsArray()) {
    const Napi::Array list = info[0].As<Napi::Array>();
    for (std::uint32_t i = 0; i < list.Length(); ++i) {
      const Napi::Value name = list.Get(i);
      if (!name.IsString()) throw Napi::TypeError::New(info.Env(), "a thread name is a string");
      names.push_back(name.As<Napi::String>().Utf8Value());
    }
  } else {
    names.push_back(threadNameArgument(info));
  }
  if (mechanism().empty()) {
    throw Napi::Error::New(info.Env(), "the counter sees no allocator call: preload it with LD_PRELOAD");
  }
  try {
    startCounting(names);
  } catch (const std::exception& error) {
    throw Napi::RangeError::New(info.Env(), error.what());
  }
  return info.Env().Undefined();
}

Napi::Array stacksArray(Napi::Env env, const std::vector<ReleaseStack>& list) {
  Napi::Array stacks = Napi::Array::New(env, list.size());
  for (std::size_t s = 0; s < list.size(); ++s) {
    const ReleaseStack& stack = list[s];
    Napi::Array frames = Napi::Array::New(env, stack.frames.size());
    for (std::size_t f = 0; f < stack.frames.size(); ++f) frames.Set(static_cast<std::uint32_t>(f), stack.frames[f]);
    Napi::Object kept = Napi::Object::New(env);
    kept.Set("calls", static_cast<double>(stack.calls));
    kept.Set("frames", frames);
    stacks.Set(static_cast<std::uint32_t>(s), kept);
  }
  return stacks;
}

Napi::Value stop(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const std::vector<CountedThread> counted = stopCounting();
  Napi::Array threads = Napi::Array::New(env, counted.size());
  for (std::size_t i = 0; i < counted.size(); ++i) {
    const CountedThread& thread = counted[i];
    Napi::Object entry = Napi::Object::New(env);
    entry.Set("threadId", thread.threadId);
    entry.Set("name", thread.name);
    entry.Set("allocations", static_cast<double>(thread.allocations));
    entry.Set("releases", static_cast<double>(thread.releases));
    entry.Set("unkeptReleases", static_cast<double>(thread.unkeptReleases));
    entry.Set("releaseStacks", stacksArray(env, thread.releaseStacks));
    entry.Set("threadStarts", static_cast<double>(thread.threadStarts));
    entry.Set("threadStartStacks", stacksArray(env, thread.threadStartStacks));
    threads.Set(static_cast<std::uint32_t>(i), entry);
  }
  return threads;
}

Napi::Value plant(const Napi::CallbackInfo& info) {
  const PlantedCalls made = plantCalls(threadNameArgument(info));
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("allocations", static_cast<double>(made.allocations));
  result.Set("releases", static_cast<double>(made.releases));
  return result;
}

Napi::Value plantStart(const Napi::CallbackInfo& info) {
  const std::uint64_t started = plantThreadStart(threadNameArgument(info));
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("threadStarts", static_cast<double>(started));
  return result;
}

Napi::Object initialize(Napi::Env env, Napi::Object exports) {
  exports.Set("start", Napi::Function::New(env, start, "start"));
  exports.Set("stop", Napi::Function::New(env, stop, "stop"));
  exports.Set("plant", Napi::Function::New(env, plant, "plant"));
  exports.Set("plantThreadStart", Napi::Function::New(env, plantStart, "plantThreadStart"));
  exports.Set("mechanism", Napi::Function::New(env, [](const Napi::CallbackInfo& info) -> Napi::Value {
                return Napi::String::New(info.Env(), mechanism());
              }, "mechanism"));
  return exports;
}

}  // namespace
}  // namespace tso::testing::allocations

namespace {
Napi::Object registerModule(Napi::Env env, Napi::Object exports) {
  return tso::testing::allocations::initialize(env, exports);
}
}  // namespace

NODE_API_MODULE(tso_thread_allocations, registerModule)
