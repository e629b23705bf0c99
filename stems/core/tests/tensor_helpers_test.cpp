/*
 * Checks the tensor classes and the helpers that fill, reshape, pad and slice them, mostly by
 * numbering the elements 0, 1, 2 and so on, so that a value reveals the offset it came from.
 * Tensors are stored row by row with the last dimension contiguous, and the expected numbers
 * depend on that order. The tests also pin down ownership: a copy gets its own block, while a move
 * passes the block on, even when an ONNX value owns it. Refused input is checked by exception type
 * and, for several helpers, by exact text.
 */
#include "stems/core/tensors/tensor_helpers.h"

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro::core {
namespace {

// Copies the last dimension at (a, b) out of the tensor. This works with two pointers because
// those elements lie next to each other.
std::vector<float> row(const FloatTensor3& tensor, std::int64_t a, std::int64_t b) {
  const float* start = tensor.data() + tensor.offset(a, b, 0);
  return {start, start + tensor.size(2)};
}

FloatTensor3 tensorOfRow(const std::vector<float>& values) {
  FloatTensor3 tensor({1, 1, static_cast<std::int64_t>(values.size())});
  std::copy(values.begin(), values.end(), tensor.data());
  return tensor;
}

// A moved-from tensor must read as empty, with sizes, count and data pointer all reset, so it
// cannot describe a block it no longer owns.
TEST(StemTensor, CopiesCopyAndMovesHandTheBlockOver) {
  FloatTensor2 a = FloatTensor2::filled({2, 3}, 1.5f);
  FloatTensor2 copy = a;
  copy(1, 2) = 9.0f;
  EXPECT_EQ(a(1, 2), 1.5f);
  const float* block = a.data();
  FloatTensor2 moved = std::move(a);
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(a.count(), 0);
  EXPECT_EQ(a.size(0), 0);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(FloatTensor3({4, 0, 7}).data(), nullptr);  // a product of 0 allocates nothing
  // The product is 2^90, far beyond 64 bits. It has to be refused, as a wrapped product would
  // allocate too small a block. A negative size is a different error, std::invalid_argument.
  EXPECT_THROW(FloatTensor3({1 << 30, 1 << 30, 1 << 30}), std::bad_alloc);
  EXPECT_THROW(FloatTensor2({-1, 2}), std::invalid_argument);
}

TEST(StemTensorHelpers, OnnxValuesBecomeTensorsOfTheirRank) {
  ortApi();
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // This form of CreateTensor wraps the caller's memory without copying it, so `values` must
  // outlive both Ort values. 1 * 2 * 2 * 3 * 5 = 60 elements.
  std::vector<float> values(60);
  std::iota(values.begin(), values.end(), 0.0f);
  const std::vector<std::int64_t> five{1, 2, 2, 3, 5};
  Ort::Value rank5 = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), five.data(), five.size());
  const FloatTensor5 tensor = valueToTensor<5>(rank5);
  EXPECT_EQ(tensor.sizes(), (FloatTensor5::Sizes{1, 2, 2, 3, 5}));
  EXPECT_EQ(std::vector<float>(tensor.data(), tensor.data() + 60), values);

  // 3 * 4 * 5 is also 60, so only the rank can cause the refusal.
  const std::vector<std::int64_t> three{3, 4, 5};
  Ort::Value rank3 = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), three.data(), three.size());
  try {
    valueToTensor<4>(rank3);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Tensor rank mismatch: expected 4, got 3");
  }
}

TEST(StemTensorHelpers, AValueHandedOverKeepsItsElementsAliveWithoutACopy) {
  ortApi();
  Ort::AllocatorWithDefaultOptions allocator;
  const std::vector<std::int64_t> four{1, 2, 3, 5};
  // Created through an allocator, the value owns its memory, unlike the wrapped vector in the test
  // above. That lets a tensor take the memory over.
  Ort::Value value = Ort::Value::CreateTensor<float>(allocator, four.data(), four.size());
  float* elements = value.GetTensorMutableData<float>();
  std::iota(elements, elements + 30, 0.0f);

  // Passing an rvalue hands the value itself to the tensor. The equal data pointer proves that
  // nothing was copied.
  FloatTensor4 adopted = valueToTensor<4>(std::move(value));
  EXPECT_EQ(adopted.data(), elements);
  EXPECT_EQ(adopted.sizes(), (FloatTensor4::Sizes{1, 2, 3, 5}));
  FloatTensor3 merged = std::move(adopted).reshaped<3>({2, 3, 5});  // still the value's block
  EXPECT_EQ(merged.data(), elements);
  FloatTensor3 copy = merged;
  EXPECT_NE(copy.data(), elements);
  merged = FloatTensor3();  // the value goes here; the copy owns its own block
  // The offset is 1 * 15 + 2 * 5 + 4 = 29, the last of the 30 elements, read after the original
  // block's owner has gone.
  EXPECT_EQ(copy(1, 2, 4), 29.0f);
  // The overload that takes the value over checks the rank as well: four dimensions do not fit a
  // rank of 5.
  EXPECT_THROW(valueToTensor<5>(Ort::Value::CreateTensor<float>(allocator, four.data(), four.size())),
               std::runtime_error);
}

TEST(StemTensorHelpers, ReshapeKeepsTheOrderOrRefusesAnotherCount) {
  FloatTensor5 source({1, 2, 2, 3, 5});
  std::iota(source.data(), source.data() + source.count(), 0.0f);
  // Joins the two middle dimensions of 2 into one of 4. New index 2 is old (1, 0), because 2 = 1 *
  // 2 + 0, and the last element stays 3 * 15 + 2 * 5 + 4 = 59.
  const FloatTensor4 merged = reshapeTensor(source, 1, 4, 3, 5);
  EXPECT_EQ(merged.sizes(), (FloatTensor4::Sizes{1, 4, 3, 5}));
  EXPECT_EQ(merged(0, 3, 2, 4), 59.0f);
  EXPECT_EQ(merged(0, 2, 0, 0), source(0, 1, 0, 0, 0));
  try {
    reshapeTensor(source, 1, 4, 3, 4);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot reshape tensor: size mismatch (60 != 48)");
  }
}

TEST(StemTensorHelpers, ReflectPadCases) {
  // a..e are 1..5; fill 0 unless given.
  struct Case {
    std::vector<float> input;
    std::int64_t before;
    std::int64_t after;
    std::string mode;
    float fill;
    std::vector<float> expected;
  };
  // Mirroring leaves out the edge element: two columns before 1, 2, 3 are 3, 2. With T columns
  // only T - 1 can be mirrored, and the outermost places beyond them take the fill value. A single
  // column or an empty row therefore gets fill only.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 2, 3, "reflect", 0, {3, 2, 1, 2, 3, 4, 5, 4, 3, 2}},
      {{1, 2, 3}, 4, 0, "reflect", 0, {0, 0, 3, 2, 1, 2, 3}},  // only T - 1 columns mirror
      {{7}, 2, 1, "reflect", -1, {-1, -1, 7, -1}},
      {{}, 2, 1, "reflect", 0.25f, {0.25f, 0.25f, 0.25f}},
      {{1, 2, 3}, 1, 2, "constant", 0.5f, {0.5f, 1, 2, 3, 0.5f, 0.5f}},
      {{1, 2, 3}, 1, 1, "Reflect", 0, {0, 1, 2, 3, 0}},  // the mode is compared byte for byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.input.size()));
    const FloatTensor3 padded = reflectPad(tensorOfRow(c.input), c.before, c.after, c.mode, c.fill);
    EXPECT_EQ(row(padded, 0, 0), c.expected);
  }
  EXPECT_THROW(reflectPad(tensorOfRow({1, 2}), -1, 0, "reflect", 0), std::invalid_argument);
}

// Padding must stay within its row. The place after 3 is 2, not the neighbouring 10, and the
// second row mirrors its own 20.
TEST(StemTensorHelpers, ReflectPadTreatsEveryRowAlike) {
  FloatTensor3 stereo({1, 2, 3});
  const float values[] = {1, 2, 3, 10, 20, 30};
  std::copy(std::begin(values), std::end(values), stereo.data());
  const FloatTensor3 padded = reflectPad(stereo, 1, 1, "reflect", 0);
  EXPECT_EQ(row(padded, 0, 0), (std::vector<float>{2, 1, 2, 3, 2}));
  EXPECT_EQ(row(padded, 0, 1), (std::vector<float>{20, 10, 20, 30, 20}));
}

TEST(StemTensorHelpers, SlicesInsideTheTensorAndRefusalsOutside) {
  FloatTensor3 source({1, 2, 12});
  std::iota(source.data(), source.data() + source.count(), 0.0f);
  // The second list holds lengths, not end positions: start 7 with length 5 ends exactly at 12.
  // The second row begins at 12, so its slice starts with 19.
  const FloatTensor3 tail = sliceTensor(source, {0, 0, 7}, {1, 2, 5});
  EXPECT_EQ(row(tail, 0, 0), (std::vector<float>{7, 8, 9, 10, 11}));
  EXPECT_EQ(row(tail, 0, 1), (std::vector<float>{19, 20, 21, 22, 23}));
  // A start equal to the size is allowed when the length is 0.
  EXPECT_EQ(sliceTensor(source, {0, 0, 12}, {1, 2, 0}).count(), 0);

  // In turn: 10 + 5 runs past 12, a negative start, a negative start that is refused even for an
  // empty box, and a start past the only entry of the first dimension.
  const std::vector<std::vector<std::int64_t>> outside[] = {
      {{0, 0, 10}, {1, 2, 5}}, {{0, -1, 0}, {1, 1, 1}}, {{0, 0, -1}, {0, 0, 0}}, {{1, 0, 0}, {1, 1, 1}}};
  for (const auto& box : outside) {
    try {
      sliceTensor(source, box[0], box[1]);
      FAIL();
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "Tensor slice out of bounds");
    }
  }

  ComplexTensor4 spectrum({1, 2, 3, 4});
  // The imaginary part is the negated real part, so a copy that lost or swapped either would show.
  for (std::int64_t i = 0; i < spectrum.count(); ++i) spectrum.data()[i] = {static_cast<float>(i), -static_cast<float>(i)};
  const ComplexTensor4 box = sliceTensor(spectrum, {0, 1, 1, 2}, {1, 1, 2, 2});
  EXPECT_EQ(box(0, 0, 0, 0), spectrum(0, 1, 1, 2));
  EXPECT_EQ(box(0, 0, 1, 1), spectrum(0, 1, 2, 3));
  FloatTensor4 four({2, 1, 1, 3});
  std::iota(four.data(), four.data() + four.count(), 0.0f);
  // The box starts at (1, 0, 0, 1), so its second element is source (1, 0, 0, 2), at offset 3 + 2
  // = 5.
  EXPECT_EQ(sliceTensor(four, {1, 0, 0, 1}, {1, 1, 1, 2})(0, 0, 0, 1), 5.0f);
}

}  // namespace
}  // namespace tessaro::core
