#pragma once
// The JavaScript functions on named memory segments: create, open, map, close, size, and the
// synchronous reads and writes.
#include <cstddef>

#include <napi.h>

#include "util-addons/shmlink/segment.h"

namespace tessaro::shmlink {

Napi::Value createSharedMemory(const Napi::CallbackInfo& info);
Napi::Value openSharedMemory(const Napi::CallbackInfo& info);
Napi::Value mapSharedMemory(const Napi::CallbackInfo& info);
Napi::Value unlinkSharedMemory(const Napi::CallbackInfo& info);
Napi::Value closeSharedMemory(const Napi::CallbackInfo& info);
Napi::Value setFloatArray(const Napi::CallbackInfo& info);
Napi::Value getFloatArray(const Napi::CallbackInfo& info);
Napi::Value setUint8Array(const Napi::CallbackInfo& info);
Napi::Value getUint8Array(const Napi::CallbackInfo& info);
Napi::Value setString(const Napi::CallbackInfo& info);
Napi::Value getString(const Napi::CallbackInfo& info);
Napi::Value getMemorySize(const Napi::CallbackInfo& info);

// The registered and mapped segment under the handle argument at `index`; throws Error
// "Shared memory not found or not mapped" otherwise.
Segment& mappedSegmentArgument(const Napi::CallbackInfo& info, std::size_t index);

}  // namespace tessaro::shmlink
