// The process entry: the apply-update helper or the normal application.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup/startup.h"
#include "core/base/text.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tovrel::lossy_utf8(argv[i]));
  if (std::find(args.begin(), args.end(), "--apply-update") != args.end()) {
    // The helper mode arrives with the updater; until then the request is refused as invalid.
    std::fprintf(stderr, "Tovrel: this build has no apply-update helper\n");
    return 2;
  }
  tovrel::run(args);
}
