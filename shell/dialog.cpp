/*
 * Turns the page's open request into a native GTK file chooser and sends the choice back through
 * the Responder. read_options checks the whole JSON first, so a malformed argument is rejected
 * before a dialog exists. open_dialog then sets up the chooser, ties the Responder to the
 * "response" signal and returns at once. on_response later converts the choice to JSON, answers,
 * and gives up the reference that kept the dialog alive in between.
 */
#include "shell/dialog.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "shell/bridge_protocol.h"
#include "shell/glib_ptr.h"

namespace tovrel::shell {

namespace {

using nlohmann::json;

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<Filter> filters;
};

// Either options is set and error is empty, or options is empty and error holds the rejection
// text.
struct OptionsOrError {
  std::optional<DialogOptions> options;
  std::string error;
};

// Reads an optional member; null counts as absent.
template <typename T>
bool read_member(const json& object, const char* key, T& out) {
  // An absent or null member returns true and leaves out at the caller's default; false means the
  // type is wrong. Testing the type first keeps get from throwing.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return false;
  } else {
    if (!found->is_string()) return false;
  }
  out = found->get<T>();
  return true;
}

OptionsOrError read_options(const json& args) {
  // An "options" member counts only when it is an object; if it is null or a string, the members
  // are read from args itself.
  const auto nested = args.find("options");
  const json& source = nested != args.end() && nested->is_object() ? *nested : args;
  const auto invalid = [](const char* key, const char* expected) {
    return OptionsOrError{std::nullopt, invalid_arguments_text(DIALOG_OPEN_COMMAND, key, expected)};
  };
  DialogOptions options;
  if (!read_member(source, "directory", options.directory)) return invalid("directory", "expected a boolean");
  if (!read_member(source, "multiple", options.multiple)) return invalid("multiple", "expected a boolean");
  if (!read_member(source, "title", options.title)) return invalid("title", "expected a string");
  if (!read_member(source, "defaultPath", options.default_path)) return invalid("defaultPath", "expected a string");
  const auto filters = source.find("filters");
  if (filters != source.end() && !filters->is_null()) {
    if (!filters->is_array()) return invalid("filters", "expected an array of {name, extensions}");
    for (const auto& item : *filters) {
      Filter filter;
      const auto extensions = item.is_object() ? item.find("extensions") : item.end();
      // A missing name is accepted and stays empty, but extensions must be present and an array,
      // which may be empty.
      if (!item.is_object() || !read_member(item, "name", filter.name) || extensions == item.end() ||
          !extensions->is_array()) {
        return invalid("filters", "expected an array of {name, extensions}");
      }
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) return invalid("filters", "an extension is not a string");
        filter.extensions.push_back(extension.get<std::string>());
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return {std::move(options), {}};
}

// "jpg" matches a.jpg and A.JPG alike: GTK's patterns are case-sensitive on their own.
std::string extension_pattern(const std::string& extension) {
  if (extension == "*" || extension.empty()) return "*";
  // "mp4" becomes "*.[mM][pP]4": an ASCII letter turns into a set of both cases, a wildcard
  // character is bracketed to match literally, and the rest is copied.
  std::string pattern = "*.";
  for (const char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Tries the most exact start first: a folder is opened, an existing file is preselected, and a
// missing file falls back to its parent folder. With "/tmp/new.txt" absent, the chooser starts in
// "/tmp". If the parent is no folder either, GTK's own starting place stays.
void apply_default_path(GtkFileChooser* chooser, const std::string& path) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
    return;
  }
  const GCharPtr parent(g_path_get_dirname(path.c_str()));
  if (g_file_test(parent.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, parent.get());
}

struct PendingDialog {
  Responder responder;
  bool multiple = false;
};

// GLib calls this when the handler's closure goes, even if no response came; a Responder dropped
// here unanswered then rejects the call.
void destroy_pending(gpointer data, GClosure*) {
  std::unique_ptr<PendingDialog> owned(static_cast<PendingDialog*>(data));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Stays null for a response other than accept, and for an accepted single choice without a
  // filename. With multiple set, one chosen file still gives an array.
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (pending->multiple) {
      answer = json::array();
      const GStringListPtr names(gtk_file_chooser_get_filenames(chooser));
      for (const GSList* item = names.get(); item; item = item->next) {
        answer.push_back(static_cast<const char*>(item->data));
      }
    } else {
      const std::string name = take_string(gtk_file_chooser_get_filename(chooser));
      if (!name.empty()) answer = name;
    }
  }
  pending->responder.resolve(std::move(answer));
  // Drops our reference; the dialog, and with it this handler's data, goes once the signal is done.
  g_object_unref(dialog);
}

}  // namespace

void open_dialog(GtkWindow* parent, const nlohmann::json& args, Responder responder) {
  OptionsOrError read = read_options(args);
  if (!read.options) {
    responder.reject(std::move(read.error));
    return;
  }
  const DialogOptions& options = *read.options;
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  apply_default_path(chooser, options.default_path);
  if (!options.directory) {
    for (const auto& filter : options.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();  // the chooser takes it
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
  }
  // release hands the data to the signal connection, with destroy_pending as its matching delete.
  // multiple is copied because options ends with this function, before the user answers.
  auto pending = std::make_unique<PendingDialog>(PendingDialog{std::move(responder), options.multiple});
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), pending.release(), destroy_pending,
                        GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tovrel::shell
