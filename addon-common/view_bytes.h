#pragma once
// The bytes of a typed array (a Node.js Buffer among them) or a DataView, also over a
// SharedArrayBuffer. Node-API's view queries give them for any view; node-addon-api's way through
// the view's buffer (TypedArray::ArrayBuffer().Data()) refuses a SharedArrayBuffer with a bare
// "Invalid argument". Memory that is shared may be written by another thread while the add-on reads
// it: work that reads such bytes more than once reads a copy taken at the call (`snapshotOf`).
#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace addon {

struct ViewBytes {
  std::uint8_t* data = nullptr;  // null for an empty or detached view
  std::size_t length = 0;
  bool shared = false;  // the view lies over a SharedArrayBuffer

  std::span<const std::uint8_t> bytes() const noexcept { return {data, data == nullptr ? 0 : length}; }
};

inline std::size_t elementBytes(napi_typedarray_type type) noexcept {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array: return 1;
    case napi_int16_array:
    case napi_uint16_array: return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array: return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array: return 8;
  }
  return 0;
}

// A typed array's or DataView's bytes; nothing for any other value or when Node-API refuses it.
// Runs no JavaScript and never throws.
inline ViewBytes viewBytesOf(napi_env env, napi_value value) noexcept {
  ViewBytes view;
  void* data = nullptr;
  napi_value buffer = nullptr;
  bool isTypedArray = false;
  bool isDataView = false;
  if (napi_is_typedarray(env, value, &isTypedArray) == napi_ok && isTypedArray) {
    napi_typedarray_type type = napi_uint8_array;
    std::size_t elements = 0;
    if (napi_get_typedarray_info(env, value, &type, &elements, &data, &buffer, nullptr) != napi_ok) return {};
    view.length = elements * elementBytes(type);
  } else if (napi_is_dataview(env, value, &isDataView) == napi_ok && isDataView) {
    if (napi_get_dataview_info(env, value, &view.length, &data, &buffer, nullptr) != napi_ok) return {};
  } else {
    return {};
  }
  // Node-API tells a SharedArrayBuffer only by its not being an ArrayBuffer.
  bool isArrayBuffer = true;
  view.shared = buffer != nullptr && napi_is_arraybuffer(env, buffer, &isArrayBuffer) == napi_ok && !isArrayBuffer;
  view.data = view.length == 0 ? nullptr : static_cast<std::uint8_t*>(data);
  if (view.data == nullptr) view.length = 0;
  return view;
}

inline ViewBytes viewBytesOf(const Napi::Value& value) noexcept { return viewBytesOf(value.Env(), value); }

// The bytes a read-only work reads: in place where no other thread can write them during the call,
// else a copy taken now into `copy`.
inline std::span<const std::uint8_t> snapshotOf(const ViewBytes& view, std::vector<std::uint8_t>& copy) {
  if (!view.shared) return view.bytes();
  copy.assign(view.bytes().begin(), view.bytes().end());
  return copy;
}

}  // namespace addon
