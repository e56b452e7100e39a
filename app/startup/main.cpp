// The process entry: one of the modes of the one executable.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup/process_modes.h"
#include "app/startup/startup.h"
#include "app/update/apply_helper.h"
#include "core/decoders/limited_decode.h"
#include "core/base/text.h"

int main(int argc, char** argv) {
  // The helper takes its paths as the system gave them, so they are not made valid UTF-8 here.
  const std::vector<std::string> raw(argv + std::min(argc, 1), argv + argc);
  switch (tovrel::choose_process_mode(raw)) {
    case tovrel::ProcessMode::ApplyUpdate: return tovrel::apply_update_helper(raw);
    case tovrel::ProcessMode::Application: break;
  }
  // Before the first thread, so the helper is a single-threaded copy of the program. Without it the
  // program still runs; only SVG pictures fail, each with its error text.
  if (const tovrel::Status started = tovrel::start_limited_decoder(tovrel::limited_decode_kinds()); !started) {
    std::fprintf(stderr, "Tovrel: no decode helper: %s\n", started.error().c_str());
  }
  std::vector<std::string> args;
  for (const std::string& arg : raw) args.push_back(tovrel::lossy_utf8(arg));
  tovrel::run(args);
}
