// The process entry: the apply-update helper or the normal application.
#include <algorithm>
#include <string>
#include <vector>

#include "app/startup/startup.h"
#include "app/update/apply_helper.h"
#include "core/base/text.h"

int main(int argc, char** argv) {
  // The helper takes its paths as the system gave them, so they are not made valid UTF-8 here.
  const std::vector<std::string> raw(argv + std::min(argc, 1), argv + argc);
  if (std::find(raw.begin(), raw.end(), "--apply-update") != raw.end()) return tovrel::apply_update_helper(raw);
  std::vector<std::string> args;
  for (const std::string& arg : raw) args.push_back(tovrel::lossy_utf8(arg));
  tovrel::run(args);
}
