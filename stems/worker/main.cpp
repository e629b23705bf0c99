// tso-stems: the stem worker program (see README.md for its process boundary).
#include <cstdio>
#include <string>
#include <vector>

#include "stems/worker/helper.h"
#include "stems/worker/worker_options.h"

int main(int argc, char** argv) {
  using namespace tessaro::stems_worker;
  const ParsedCommandLine parsed = parseWorkerOptions(std::vector<std::string>(argv + 1, argv + argc));
  // The version and a bad option both end the program here, before a Helper exists; a bad option
  // exits with status 2.
  if (std::holds_alternative<PrintVersion>(parsed)) {
    std::fputs("5.0.2\n", stdout);
    return 0;
  }
  if (const auto* error = std::get_if<OptionError>(&parsed)) {
    std::fputs(error->text.c_str(), stderr);
    return 2;
  }
  // run() never returns, so main needs no return after it.
  Helper helper(std::get<WorkerOptions>(parsed));
  helper.run();
}
