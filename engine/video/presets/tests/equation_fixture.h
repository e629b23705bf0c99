#pragma once
// Compiles and runs equation texts over one object of a fresh variable table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/video/presets/equations/object.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/presets/equations/run_context.h"
#include "engine/video/presets/equations/variable_table.h"

namespace tessaro::audio_engine::video::bc::testing {

struct EquationFixture {
  VariableTable table;
  Object object;
  RunContext context;

  std::unique_ptr<Program> compile(std::string_view text) {
    std::string error;
    auto program = compileProgram(text, table, error);
    EXPECT_TRUE(program) << text << ": " << error;
    return program;
  }
  // The compiler's error text, empty when the text compiles.
  std::string errorOf(std::string_view text) {
    std::string error;
    const auto program = compileProgram(text, table, error);
    return program ? std::string() : error;
  }
  void run(std::string_view text) {
    const auto program = compile(text);
    if (program) program->run(object, context);
  }
  double get(std::string_view name) { return object.get(table.slotOf(name)); }
  void set(std::string_view name, double value) { object.set(table.slotOf(name), value); }
};

}  // namespace tessaro::audio_engine::video::bc::testing
