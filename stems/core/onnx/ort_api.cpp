/*
 * Fetches the table in the initialiser of a function-local static, so concurrent first calls wait
 * for one lookup, and a lookup that throws is tried again by the next call.
 */
#include "stems/core/onnx/ort_api.h"

#include <stdexcept>

namespace tessaro::core {

const OrtApi& ortApi() {
  static const OrtApi* const api = [] {
    const OrtApi* table = OrtGetApiBase()->GetApi(kOrtApiVersion);
    if (table == nullptr) {
      throw std::runtime_error(std::string("ONNX Runtime ") + OrtGetApiBase()->GetVersionString() +
                               " does not offer API version 24");
    }
    Ort::InitApi(table);
    return table;
  }();
  return *api;
}

}  // namespace tessaro::core
