// What the benchmarks share: reading the command line, running a peer program and reading the clock.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tovrel::bench {

using Clock = std::chrono::steady_clock;

// A positive decimal count given on the command line; nothing for anything else.
inline std::optional<std::size_t> parse_positive(const std::string& text) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || parsed == 0) return std::nullopt;
  return static_cast<std::size_t>(parsed);
}

// A benchmark's name and usage line. fail() ends it with status 2, the problem and the usage.
struct Usage {
  std::string name;
  std::string line;

  [[noreturn]] void fail(const std::string& problem) const {
    std::fprintf(stderr, "%s: %s\nusage: %s\n", name.c_str(), problem.c_str(), line.c_str());
    std::exit(2);
  }
};

// Walks a benchmark's command line word by word. A wrong word ends the program with status 2,
// the problem and the usage line.
class CommandLine {
 public:
  CommandLine(int argc, char** argv, Usage usage) : words_(argv + 1, argv + argc), usage_(std::move(usage)) {}

  // Moves to the next word; false after the last.
  bool next() { return ++at_ < words_.size(); }
  const std::string& word() const { return words_[at_]; }
  bool is_option() const { return !word().empty() && word()[0] == '-'; }

  // The word after the current option.
  std::string value() {
    if (at_ + 1 >= words_.size()) fail("missing value after " + word());
    return words_[++at_];
  }

  std::size_t count() {
    const std::string text = value();
    const auto parsed = parse_positive(text);
    if (!parsed) fail("not a positive number: " + text);
    return *parsed;
  }

  [[noreturn]] void fail(const std::string& problem) const { usage_.fail(problem); }

 private:
  std::vector<std::string> words_;
  Usage usage_;
  std::size_t at_ = static_cast<std::size_t>(-1);
};

// One option of a benchmark: its word, and what it does, taking the words after it from the line.
struct Option {
  std::string word;
  std::function<void(CommandLine&)> read;
};

inline Option count_option(std::string word, std::size_t& count) {
  return {std::move(word), [&count](CommandLine& line) { count = line.count(); }};
}

inline Option text_option(std::string word, std::string& text) {
  return {std::move(word), [&text](CommandLine& line) { text = line.value(); }};
}

inline Option folder_option(std::string word, std::optional<std::filesystem::path>& folder) {
  return {std::move(word), [&folder](CommandLine& line) { folder = std::filesystem::path(line.value()); }};
}

// An option without a value, which sets `flag` to `value`.
inline Option switch_option(std::string word, bool& flag, bool value = true) {
  return {std::move(word), [&flag, value](CommandLine&) { flag = value; }};
}

// Reads the command line against `options`. With `pictures`, one word that is no option names the
// picture folder the benchmark needs; without, every other word is wrong.
inline void read_command_line(int argc, char** argv, const Usage& usage, const std::vector<Option>& options,
                              std::filesystem::path* pictures = nullptr) {
  CommandLine line(argc, argv, usage);
  while (line.next()) {
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&line](const Option& known) { return known.word == line.word(); });
    if (option != options.end()) {
      option->read(line);
    } else if (line.is_option() || pictures == nullptr) {
      line.fail("unknown option " + line.word());
    } else if (pictures->empty()) {
      *pictures = line.word();
    } else {
      line.fail("more than one picture folder");
    }
  }
  if (pictures != nullptr && pictures->empty()) usage.fail("no picture folder given");
}

// A new folder named `prefix`-XXXXXX under `parent` ($TMPDIR when none) for a run's files.
inline std::filesystem::path make_work_folder(const Usage& usage, const std::string& prefix,
                                              const std::optional<std::filesystem::path>& parent = std::nullopt) {
  std::string pattern = (parent.value_or(std::filesystem::temp_directory_path()) / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) usage.fail("cannot create the work folder");
  return pattern;
}

// Removes the run's folder, or says where it stays.
inline void finish_work_folder(const std::filesystem::path& work, bool keep) {
  if (keep) {
    std::printf("kept %s\n", work.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program from an argument list (no shell) with its output thrown away, the environment
// ours plus `extra_environment` ("NAME=value"); true when it ran and exited with 0.
inline bool run_program(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& extra_environment = {}) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The extra variables first: the C library takes the first of two equal names.
  std::vector<char*> envp;
  for (const auto& variable : extra_environment) envp.push_back(const_cast<char*>(variable.c_str()));
  for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For a cold figure: false when the page cache could not be dropped (it needs root).
inline bool drop_page_cache() {
  ::sync();
  std::ofstream control("/proc/sys/vm/drop_caches");
  control << "3\n";
  control.flush();
  return control.good();
}

// Every row reads the files from memory: one pass here puts them all in the page cache.
inline std::uintmax_t warm_page_cache(const std::vector<std::filesystem::path>& files) {
  std::uintmax_t total = 0;
  std::vector<char> buffer(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      total += static_cast<std::uintmax_t>(in.gcount());
    }
  }
  return total;
}

// The first `count` .jpg files of the picture folder by name; a folder without any ends the run.
inline std::vector<std::filesystem::path> list_jpegs(const Usage& usage, const std::filesystem::path& pictures,
                                                     std::size_t count) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(pictures, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jpg") files.push_back(entry.path());
  }
  if (error) usage.fail("cannot list " + pictures.string() + ": " + error.message());
  std::sort(files.begin(), files.end());
  if (files.size() > count) files.resize(count);
  if (files.empty()) usage.fail("no .jpg files in " + pictures.string());
  return files;
}

// Puts the pictures in the page cache and says what the run measures them with.
inline void warm_and_announce(const Usage& usage, const std::vector<std::filesystem::path>& files,
                              const std::filesystem::path& pictures) {
  const std::uintmax_t total_bytes = warm_page_cache(files);
  std::printf("%s: %zu JPEGs from %s (mean %.1f MB), one thread each, files in the page cache\n", usage.name.c_str(),
              files.size(), pictures.c_str(), static_cast<double>(total_bytes) / static_cast<double>(files.size()) / 1e6);
  std::fflush(stdout);
}

// libvips' own thread pool, held to one worker so every figure is one thread's.
inline const std::vector<std::string> ONE_VIPS_THREAD = {"VIPS_CONCURRENCY=1"};

// Seconds a peer program took, or nothing when it failed.
inline std::optional<double> timed_run(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extra_environment = {}) {
  const auto start = Clock::now();
  if (!run_program(arguments, extra_environment)) return std::nullopt;
  return seconds_since(start);
}

// vipsthumbnail over all the files in one process, writing at the quality our path writes.
inline std::optional<double> vipsthumbnail_pass(const std::vector<std::filesystem::path>& files, std::uint32_t size, int quality,
                                         const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  std::vector<std::string> arguments = {"vipsthumbnail", "--size", std::to_string(size), "-o",
                                        (out / ("%s.jpg[Q=" + std::to_string(quality) + "]")).string()};
  for (const auto& file : files) arguments.push_back(file.string());
  return timed_run(arguments, ONE_VIPS_THREAD);
}

// The value with `decimals` digits after the point, or "failed".
inline std::string figure(std::optional<double> value, int decimals) {
  if (!value) return "failed";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  return text;
}

inline std::optional<double> per_second(std::size_t files, std::optional<double> seconds) {
  if (!seconds || *seconds <= 0) return std::nullopt;
  return static_cast<double>(files) / *seconds;
}

inline std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b <= 0) return std::nullopt;
  return *a / *b;
}

}  // namespace tovrel::bench
