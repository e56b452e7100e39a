// The command dispatcher: one table of every command the page may call, how each runs, and the
// strict conversion of its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/state/app_state.h"
#include "core/base/json_io.h"
#include "core/base/result.h"
#include "shell/invocation.h"
#include "shell/task_runtime.h"

namespace tovrel {

// A command's successful answer: a JSON value (ordered_json for records whose members keep their
// declared order), a JSON text already written (an answer too big to build as a value first), or
// bytes (thumbnails) that reach the page as a Uint8Array.
using Reply = std::variant<json, ordered_json, shell::JsonText, shell::Bytes>;

// What the shell offers the commands besides the application state.
struct ShellServices {
  std::function<void(int code)> request_exit{};
  std::function<void(std::function<void()>)> post_to_main{};
  // Lowers (true) or restores (false) the web view's memory use; the error text when it cannot be asked.
  std::function<Status(bool low)> set_webview_memory_low{};
  // Runs work(0) ... work(count - 1), on several blocking threads where the shell offers them, and
  // returns when all have run; absent, the items run one after another on the calling thread.
  std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)> run_each{};
  // Sends an event to the page, from any thread; absent, events go nowhere.
  std::function<void(const std::string& event, const json& payload)> emit{};
};

// The items of a batch through the shell's run_each, or one by one where there is none.
void run_each(const ShellServices& shell, std::size_t count, const std::function<void(std::size_t)>& work);

struct CommandContext {
  AppState& app;
  ShellServices shell;
};

// Converts one argument value; null never reaches a converter (it means absent).
template <typename T>
struct ArgConverter;

// The named arguments of one call, read strictly: an unsigned 32-bit argument refuses -1, 1.5,
// 4294967296 and "5"; null and a missing key both mean absent.
class Args {
 public:
  Args(std::string command, json object);

  template <typename T>
  Result<T> required(std::string_view key) const {
    const json* value = find(key);
    if (!value) return invalid(key, "missing required key");
    return convert<T>(key, *value);
  }

  template <typename T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const json* value = find(key);
    if (!value) return std::optional<T>{};
    auto converted = convert<T>(key, *value);
    if (!converted) return std::move(converted).take_error();
    return std::optional<T>(std::move(converted).value());
  }

  // A file or folder path: a string that passes path_problem, else the invalid-argument error.
  Result<std::string> required_path(std::string_view key) const;
  Result<std::vector<std::string>> required_paths(std::string_view key) const;
  // The same once trimmed of white space, or a text of white space alone (which stands for no path).
  Result<std::string> required_path_or_blank(std::string_view key) const;

  const std::string& command() const { return command_; }

 private:
  const json* find(std::string_view key) const;  // nullptr for a missing key or null
  Error invalid(std::string_view key, std::string_view detail) const;

  template <typename T>
  Result<T> convert(std::string_view key, const json& value) const {
    auto converted = ArgConverter<T>::convert(value);
    if (!converted) return invalid(key, converted.error());
    return converted;
  }

  std::string command_;
  json object_;
};

// Why the page's text cannot be taken as a path, or nothing when it can. A path must be absolute (a
// relative one would land in the process's working folder), hold no NUL byte (the system would cut
// it short there) and no U+FFFD: that is how a name that is not UTF-8 reaches the page, so acting on
// such a text could touch another file whose name merely looks the same.
std::optional<std::string> path_problem(std::string_view path);

template <>
struct ArgConverter<bool> {
  static Result<bool> convert(const json& value);
};
template <>
struct ArgConverter<std::string> {
  static Result<std::string> convert(const json& value);
};
template <>
struct ArgConverter<std::uint32_t> {
  static Result<std::uint32_t> convert(const json& value);
};
template <>
struct ArgConverter<std::vector<std::string>> {
  static Result<std::vector<std::string>> convert(const json& value);
};
template <>
struct ArgConverter<json> {
  static Result<json> convert(const json& value) { return value; }
};

// Where a command's body runs: inside the dispatcher on the event-loop thread, as a task on a
// worker, or on the pool for blocking work (file access, decoding, hashing, network). A command the
// page calls in floods (a folder of thumbnails, a burst of displays) runs on that pool in a lane of
// its own, so its calls never take the threads that every other command needs.
enum class Runs { OnEventLoop, InTask, OnBlockingPool, OnBlockingLane };

using CommandBody = Result<Reply> (*)(const Args& args, CommandContext& context);

// Whether a call is one the user waits for with nothing new on screen (the picture just opened or
// stepped to): it is run and answered ahead of the calls that fill in around it.
using AheadTest = bool (*)(const Args& args);

struct Command {
  std::string_view name;
  Runs runs;
  CommandBody body;
  AheadTest ahead = nullptr;
  // Its calls are about the picture the user is on: the single view's display request (those of its
  // calls put ahead), the information panel's. One about another "path" makes the older ones stale,
  // so those not started yet are dropped (answered with SUPERSEDED_TEXT) and those running yield the
  // processors to it.
  bool about_picture_on_screen = false;
};

// The answer of a call made stale by a newer one before it started.
inline constexpr const char* SUPERSEDED_TEXT = "the request was dropped: a newer one took its place";

class Dispatcher {
 public:
  Dispatcher(std::vector<Command> table, AppState& app, ShellServices services, shell::TaskRuntime& runtime);

  // The shell's invoke handler: false when the name is not in the table (the shell answers not found).
  bool dispatch(shell::Invocation& call);

 private:
  const Command* find(std::string_view name) const;
  void run_body(const Command& command, const shell::Invocation& call);

  std::vector<Command> table_;
  CommandContext context_;
  shell::TaskRuntime& runtime_;
};

// Every command of the program, gathered from the modules that own their bodies.
std::vector<Command> command_table();

}  // namespace tovrel
