/*
 * Turns a call from the page into an answer: the name is looked up in the table, the body runs on
 * the thread its Runs value picks, and its Result becomes a reply or a rejection. Bodies read
 * their arguments through Args, whose converters refuse a value of the wrong kind instead of
 * coercing it. Spawned tasks hold pointers to the dispatcher and into its table, so the dispatcher
 * must outlive them and the table must not change after construction.
 */
#include "app/commands/dispatcher.h"

#include <fmt/format.h>

#include <limits>

#include "core/base/call_off.h"
#include "core/base/text.h"

namespace tovrel {
namespace {

// A task that ends without an answer means the pool went away under it (the runtime is shutting down).
constexpr const char* CANCELLED_TEXT = "the task was cancelled: the program is shutting down";

// The one group of blocking jobs whose newest stands for the picture the user is on.
constexpr size_t PICTURE_ON_SCREEN = 0;

// Written to text here, on the thread that ran the body; invalid UTF-8 in a path becomes U+FFFD.
struct ToAnswer {
  shell::Answer operator()(const json& value) const { return shell::JsonText{dump_json(value)}; }
  shell::Answer operator()(const ordered_json& value) const { return shell::JsonText{dump_json(value)}; }
  shell::Answer operator()(shell::JsonText&& text) const { return std::move(text); }
  shell::Answer operator()(shell::Bytes&& bytes) const { return std::move(bytes); }
};

shell::Answer to_answer(Result<Reply> result) {
  if (!result) return shell::Rejection{result.error()};
  // The reply is visited as an rvalue because ToAnswer takes JSON texts and bytes by && alone; big
  // answers are moved, not copied.
  return std::visit(ToAnswer{}, std::move(result).value());
}

}  // namespace

Args::Args(std::string command, json object) : command_(std::move(command)), object_(std::move(object)) {}

// Arguments that are not an object act like an object without keys: required values are reported
// missing and optional ones come back empty. The pointer aims into object_, so it must not outlive
// this Args.
const json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto found = object_.find(key);
  if (found == object_.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::string> path_problem(std::string_view path) {
  static constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
  if (path.find('\0') != std::string_view::npos) return "the path holds a NUL byte";
  // The empty test has to come first, since front() on an empty view is undefined. An empty text
  // is thus reported as not absolute.
  if (path.empty() || path.front() != '/') return "the path is not absolute";
  if (path.find(REPLACEMENT_CHARACTER) != std::string_view::npos) {
    return "the path holds U+FFFD, the stand-in for a name that is not UTF-8";
  }
  return std::nullopt;
}

Result<std::string> Args::required_path(std::string_view key) const {
  TOVREL_TRY(std::string path, required<std::string>(key));
  if (auto problem = path_problem(path)) return invalid(key, *problem);
  return path;
}

// Judges the trimmed text but returns the text as sent: " /a/b " passes and comes back with its
// spaces, so the caller has to trim it again before use.
Result<std::string> Args::required_path_or_blank(std::string_view key) const {
  TOVREL_TRY(std::string text, required<std::string>(key));
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return text;
  if (auto problem = path_problem(trimmed)) return invalid(key, *problem);
  return text;
}

// One bad element refuses the whole list, so a body never starts on part of it. Elements count
// from 0: "/a" followed by "b" gives "element 1: the path is not absolute".
Result<std::vector<std::string>> Args::required_paths(std::string_view key) const {
  TOVREL_TRY(std::vector<std::string> paths, required<std::vector<std::string>>(key));
  for (size_t i = 0; i < paths.size(); ++i) {
    if (auto problem = path_problem(paths[i])) return invalid(key, fmt::format("element {}: {}", i, *problem));
  }
  return paths;
}

Error Args::invalid(std::string_view key, std::string_view detail) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

Result<bool> ArgConverter<bool>::convert(const json& value) {
  if (!value.is_boolean()) return fail(fmt::format("expected a boolean, found {}", describe_json(value)));
  return value.get<bool>();
}

Result<std::string> ArgConverter<std::string>::convert(const json& value) {
  if (!value.is_string()) return fail(fmt::format("expected a string, found {}", describe_json(value)));
  return value.get<std::string>();
}

Result<std::uint32_t> ArgConverter<std::uint32_t>::convert(const json& value) {
  // Integers only: 1.5 and 5.0 are numbers of another kind, and "5" is a text.
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  // is_number_integer holds for signed and unsigned values alike; this branch is for a
  // non-negative number stored as signed. 4294967296 is over the limit in both tests, and an
  // unsigned value beyond the signed 64-bit range turns negative here, so both are refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= max) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return fail(fmt::format("expected an unsigned 32-bit integer, found {}", describe_json(value)));
}

Result<std::vector<std::string>> ArgConverter<std::vector<std::string>>::convert(const json& value) {
  if (!value.is_array()) return fail(fmt::format("expected an array of strings, found {}", describe_json(value)));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      return fail(fmt::format("element {}: expected a string, found {}", i, describe_json(value[i])));
    }
    texts.push_back(value[i].get<std::string>());
  }
  return texts;
}

void run_each(const ShellServices& shell, std::size_t count, const std::function<void(std::size_t)>& work) {
  if (shell.run_each) return shell.run_each(count, work);
  for (std::size_t i = 0; i < count; ++i) work(i);
}

Dispatcher::Dispatcher(std::vector<Command> table, AppState& app, ShellServices services,
                       shell::TaskRuntime& runtime)
    : table_(std::move(table)), context_{app, std::move(services)}, runtime_(runtime) {}

// The pointer aims into table_, which lets dispatch work out the row's index from it. If two rows
// share a name, the first one wins.
const Command* Dispatcher::find(std::string_view name) const {
  for (const auto& command : table_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void Dispatcher::run_body(const Command& command, const shell::Invocation& call) {
  const Args args(call.command, call.args);
  Result<Reply> reply = command.body(args, context_);
  // A body that a newer call about another picture called off failed for that alone.
  if (!reply && work_called_off()) {
    call.responder.reject(SUPERSEDED_TEXT);
    return;
  }
  // A body that finished although it was called off still has its reply sent; only a failure is
  // replaced by the superseded text.
  call.responder.answer(to_answer(std::move(reply)));
}

// False leaves the call unanswered for the shell to deal with. Once the name is found the result
// is true, even when the runtime refuses the task, because the rejection has then gone out through
// the responder.
bool Dispatcher::dispatch(shell::Invocation& call) {
  const Command* command = find(call.command);
  if (!command) return false;
  switch (command->runs) {
    case Runs::OnEventLoop:
      run_body(*command, call);
      break;
    case Runs::InTask:
      // The call is captured by copy: the reference belongs to the caller, and the task may run
      // after dispatch has returned.
      if (!runtime_.spawn([this, command, call] { run_body(*command, call); })) {
        call.responder.reject(CANCELLED_TEXT);
      }
      break;
    case Runs::OnBlockingPool:
    case Runs::OnBlockingLane:
      // The task's only work is to hand the body to the blocking pool, so no worker waits on a disk.
      if (!runtime_.spawn([this, command, call] {
            std::optional<size_t> lane;
            // The row's index serves as the lane number, so two commands never share a lane.
            if (command->runs == Runs::OnBlockingLane) lane = static_cast<size_t>(command - table_.data());
            const Args args(call.command, call.args);
            // The ahead test sees the arguments before the body has checked them, so it must cope
            // with missing or malformed ones.
            const bool ahead = command->ahead && command->ahead(args);
            if (ahead) call.responder.put_ahead();
            std::optional<size_t> newest;
            std::string subject;
            // With an ahead test, only the calls it accepts count as being about the picture on
            // screen; without one, each call of a flagged command does. A display request with
            // bgDecode true therefore leaves newest empty, while every image_info call sets it.
            if (command->about_picture_on_screen && (ahead || !command->ahead)) {
              newest = PICTURE_ON_SCREEN;
              const Result<std::optional<std::string>> path = args.optional<std::string>("path");
              // A path of the wrong kind leaves the subject empty instead of rejecting here; the
              // body reads the argument again and reports the error.
              if (path.ok()) subject = path.value().value_or("");
            }
            // Each of the three callbacks owns a copy of the call, so whichever one the runtime
            // uses can still answer after this task has ended.
            runtime_.spawn_blocking({[this, command, call] { run_body(*command, call); },
                                     [call] { call.responder.reject(CANCELLED_TEXT); }, lane, ahead, newest,
                                     std::move(subject), [call] { call.responder.reject(SUPERSEDED_TEXT); }});
          })) {
        call.responder.reject(CANCELLED_TEXT);
      }
      break;
  }
  return true;
}

}  // namespace tovrel
