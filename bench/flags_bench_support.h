// What the benchmarks of the flag commands share: a folder resolved as the page sends it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>

#include "app/commands/flags_commands.h"
#include "bench_support.h"
#include "shell/task_runtime.h"

namespace tovrel::bench {

constexpr std::size_t PAGE_CHUNK = 400;  // the page resolves a folder 400 files at a time

// As in the program: each chunk's new files are hashed on the blocking pool, a thread per core.
inline CommandContext context_on(AppState& app, shell::TaskRuntime& runtime) {
  CommandContext context{app, {}};
  context.shell.run_each = [&runtime](std::size_t count, const std::function<void(std::size_t)>& work) {
    runtime.run_each(count, work, std::thread::hardware_concurrency());
  };
  return context;
}

// flags_resolve over `count` files in the page's chunks, `entry(i)` the {path, size, mtime} of the
// i-th; a failed call ends the run.
inline void resolve_in_page_chunks(std::size_t count, const std::function<json(std::size_t)>& entry,
                                   CommandContext& context, const Usage& usage) {
  for (std::size_t at = 0; at < count; at += PAGE_CHUNK) {
    json entries = json::array();
    for (std::size_t i = at; i < std::min(count, at + PAGE_CHUNK); ++i) entries.push_back(entry(i));
    const auto answer = flags_resolve(Args("flags_resolve", {{"entries", entries}}), context);
    if (!answer) usage.fail("flags_resolve failed: " + answer.error());
  }
}

}  // namespace tovrel::bench
