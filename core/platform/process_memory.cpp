/*
 * Sums the memory of helper processes found below this one. webview_memory takes one snapshot of
 * the parent links, walks it down from our own pid, keeps the pids whose executable name passes
 * the prefix test and adds up the figures from their status text. Processes may end between these
 * steps, so a failed read drops just that process.
 */
#include "core/platform/process_memory.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "core/platform/file_io.h"
#include "core/platform/folder_listing.h"
#include "core/platform/proc_stat.h"

namespace tovrel::platform {
namespace {

constexpr std::uint64_t MIB = 1'048'576;

// Takes the whole text or nothing: "12a" and "" give none, which is how process_table tells pid
// folders from names such as "self".
std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every process of the system with its parent: one small read of /proc/<pid>/stat each.
std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> table;
  const std::optional<FolderListing> proc = FolderListing::open("/proc", FolderListing::Link::Follow);
  if (!proc) return table;
  proc->for_each([&](const ListedEntry& entry) {
    // Dereferencing pid below relies on the name filter passed as the second argument, which
    // accepts numeric names only.
    const std::optional<int> pid = parse_int(entry.name);
    const Result<std::string> stat = read_file("/proc/" + entry.name + "/stat");
    if (!stat) return;  // ended in the meantime
    if (const std::optional<int> parent = parent_from_stat(*stat)) table.push_back({*pid, *parent});
  }, [](std::string_view name) { return parse_int(name).has_value(); });
  return table;
}

// The executable's file name; a process whose link cannot be read (ended, or not ours) has none.
std::string executable_name(int pid) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return {};
  return exe.filename().native();
}

// Finds the line that starts with the field's name and a colon: "VmRSS:\t  1234 kB" gives 1234.
// None when the line is missing or its number is not followed by exactly " kB".
std::optional<std::uint64_t> status_kib(std::string_view status, std::string_view field) {
  for (std::size_t at = 0; at < status.size();) {
    std::size_t end = status.find('\n', at);
    // A last line without a newline runs to the end of the text; at then lies past the size and
    // the loop stops.
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    // The colon must follow directly, so a longer field name with the same beginning does not
    // match.
    if (line.substr(0, field.size()) != field || line.size() <= field.size() || line[field.size()] != ':') continue;
    line.remove_prefix(field.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [stop, problem] = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (problem != std::errc() || std::string_view(stop, line.data() + line.size() - stop) != " kB") return std::nullopt;
    return kib;
  }
  return std::nullopt;
}

}  // namespace

// Breadth-first: found is both the result and the queue and grows during the walk, hence the index
// instead of an iterator. Root 1 with the pid-parent pairs 2-1, 3-2 and 4-9 gives 1, 2, 3.
std::vector<int> descendants(int root, const std::vector<ProcessEntry>& table) {
  std::vector<int> found{root};
  std::unordered_set<int> seen{root};
  for (std::size_t visit = 0; visit < found.size(); ++visit) {
    for (const ProcessEntry& entry : table) {
      // The insert into seen is what ends a loop in the parent links: a pid already found is not
      // queued again.
      if (entry.parent == found[visit] && entry.pid != entry.parent && seen.insert(entry.pid).second) {
        found.push_back(entry.pid);
      }
    }
  }
  return found;
}

std::optional<int> parent_from_stat(std::string_view stat) {
  const std::optional<std::string_view> parent = proc_stat_field(stat, 4);
  if (!parent) return std::nullopt;
  return parse_int(*parent);
}

std::optional<ProcessMemory> memory_from_status(std::string_view status) {
  const std::optional<std::uint64_t> rss = status_kib(status, "VmRSS");
  const std::optional<std::uint64_t> anon = status_kib(status, "RssAnon");
  if (!rss || !anon) return std::nullopt;  // a kernel thread or a zombie has no memory of its own
  // A missing VmSwap line counts as no swap. RssAnon 1000 kB and VmSwap 24 kB give 1048576 private
  // bytes.
  const std::uint64_t swap = status_kib(status, "VmSwap").value_or(0);
  return ProcessMemory{*rss * 1024, (*anon + swap) * 1024};
}

bool is_webkit_helper(std::string_view executable_name) {
  constexpr std::string_view PREFIX = "webkit";
  if (executable_name.size() < PREFIX.size()) return false;
  for (std::size_t i = 0; i < PREFIX.size(); ++i) {
    char c = executable_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != PREFIX[i]) return false;
  }
  return true;
}

WebviewMemory webview_memory() {
  WebviewMemory total;
  // The list includes this process itself, which is left out unless its own executable passes the
  // test.
  for (const int pid : descendants(::getpid(), process_table())) {
    if (!is_webkit_helper(executable_name(pid))) continue;
    const Result<std::string> status = read_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) continue;
    const std::optional<ProcessMemory> memory = memory_from_status(*status);
    if (!memory) continue;
    // The division comes before the sum: two processes of 1.5 MiB add 2, not 3.
    total.working_mb += memory->working_bytes / MIB;
    total.private_mb += memory->private_bytes / MIB;
    total.procs += 1;
  }
  return total;
}

}  // namespace tovrel::platform
