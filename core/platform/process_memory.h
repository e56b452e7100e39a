// How much memory the web view's own processes use: WebKit's child processes (WebKitWebProcess,
// WebKitNetworkProcess and any other helper whose executable name starts with "WebKit") among
// the descendants of this process, read from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::platform {

struct WebviewMemory {
  std::uint64_t working_mb = 0;  // resident memory, each process's MiB rounded down, then summed
  std::uint64_t private_mb = 0;  // memory no other process shares, likewise
  std::uint64_t procs = 0;       // processes measured
};

// Never fails: an unreadable /proc gives zeros, an unreadable process is skipped.
WebviewMemory webview_memory();

struct ProcessEntry {
  int pid = 0;
  int parent = 0;
};

// `root` and every process below it, each once, however the table's parent links run (a reused pid
// may make a parent appear to be its own descendant).
std::vector<int> descendants(int root, const std::vector<ProcessEntry>& table);

// The parent pid from the text of /proc/<pid>/stat, whose second field (the name in parentheses)
// may itself hold spaces and parentheses.
std::optional<int> parent_from_stat(std::string_view stat);

// The two figures of one process from the text of /proc/<pid>/status, in bytes. The working set is
// VmRSS, the resident memory as Windows' working set counts it. Private is RssAnon + VmSwap: the
// process's own anonymous memory, resident or swapped out, which is what a commit charge holds for
// a process that maps no private files of note; shared libraries and shared memory are left out.
struct ProcessMemory {
  std::uint64_t working_bytes = 0;
  std::uint64_t private_bytes = 0;
};
std::optional<ProcessMemory> memory_from_status(std::string_view status);

// Whether an executable's file name marks one of WebKit's helper processes; letter case ignored.
bool is_webkit_helper(std::string_view executable_name);

}  // namespace tovrel::platform
