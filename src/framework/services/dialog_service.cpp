/*
 * Turns the page's dialog commands into native dialogs. A row in kDialogRows names the extractors
 * that read and check the call's arguments; the handler then fills a MessageDialog or FileDialog
 * and passes it to the backend. The handler's own return value carries no answer: the ReplyChannel
 * moves into the callback given to the backend, which resolves it with the user's choice. Bad
 * arguments are refused by the extractors, before a dialog is shown.
 */
#include "framework/services/dialog_service.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"
#include "framework/services/page_scripts.hpp"

namespace fw {
namespace {

// One entry of `filters`: {"name": "PDF", "extensions": ["pdf"]}.
struct FilterArgument {
  FileFilter filter;

  // The star is accepted only on its own, so "*.pdf" is refused, while "tar.gz" passes because a
  // dot is among the allowed characters.
  static bool valid_extension(const std::string& extension) {
    if (extension == "*") return true;
    return !extension.empty() && std::ranges::all_of(extension, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
             c == '+' || c == '.';
    });
  }

  static std::expected<FilterArgument, std::string> from_json(const Json& value) {
    constexpr std::string_view kShape = "a filter {name: text, extensions: [text]}";
    if (!value.is_object()) return std::unexpected(support::phrases::invalid_type(value, kShape));
    auto name = value.find("name");
    auto extensions = value.find("extensions");
    // The comparisons with end() come first in each pair, since a missing key gives an iterator
    // that must not be dereferenced.
    if (name == value.end() || !name->is_string() || extensions == value.end() || !extensions->is_array()) {
      return std::unexpected("invalid value: map, expected " + std::string(kShape));
    }
    FilterArgument out;
    out.filter.name = name->get<std::string>();
    // One bad extension refuses the whole filter. An empty list passes and gives a filter without
    // extensions.
    for (const Json& extension : *extensions) {
      if (!extension.is_string() || !valid_extension(extension.get<std::string>())) {
        return std::unexpected("invalid value: " + support::dump_compact(extension) +
                               ", expected an extension without its dot (letters, digits, _ - + .) or *");
      }
      out.filter.extensions.push_back(extension.get<std::string>());
    }
    return out;
  }
};

// The window a dialog sits over: the calling window, or none when the
// calling web view has lost its window (the dialog is then shown alone).
struct DialogParent {
  static std::expected<std::shared_ptr<Window>, std::string> take(const NativeCall& call) {
    return call.webview.window();
  }
};

// The look of a message dialog: `kind` and `buttons`, both read before
// either is checked.
struct MessageStyle {
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;

  // The names of MessageKind and MessageButtons, in their order.
  static constexpr std::array<std::string_view, 3> kKinds{"info", "warning", "error"};
  static constexpr std::array<std::string_view, 3> kButtons{"ok", "ok_cancel", "yes_no"};

  // The position of `text` among `names`.
  static std::expected<std::size_t, std::string> choice(const NativeCall& call, std::string_view key,
                                                        std::string_view text,
                                                        std::span<const std::string_view> names) {
    // The match is exact, including case: "Info" is refused, and the error is built with the list
    // of accepted names.
    auto found = std::ranges::find(names, text);
    if (found == names.end()) {
      return std::unexpected(
          support::phrases::argument_error(call.command, key, support::phrases::unknown_variant(text, names)));
    }
    return static_cast<std::size_t>(found - names.begin());
  }

  // Because reading comes before checking, a call with an unknown kind and a buttons value that
  // cannot be read as text gets the error about buttons.
  static std::expected<MessageStyle, std::string> take(const NativeCall& call) {
    auto kind = read_optional_argument<std::string>(call, "kind");
    if (!kind) return std::unexpected(kind.error());
    auto buttons = read_optional_argument<std::string>(call, "buttons");
    if (!buttons) return std::unexpected(buttons.error());
    auto chosen_kind = choice(call, "kind", kind->value_or("info"), kKinds);
    if (!chosen_kind) return std::unexpected(chosen_kind.error());
    auto chosen_buttons = choice(call, "buttons", buttons->value_or("ok"), kButtons);
    if (!chosen_buttons) return std::unexpected(chosen_buttons.error());
    // The positions become enum values directly: "yes_no" is at position 2 and so gives the
    // MessageButtons value 2. Reordering the names or the enumerators alone would silently show
    // the wrong dialog.
    return MessageStyle{static_cast<MessageKind>(*chosen_kind), static_cast<MessageButtons>(*chosen_buttons)};
  }
};

// The dialog sits over `parent`; its answer comes on the main thread when
// the user has chosen.
Answered show_message(ReplyChannel reply, App& app, const std::shared_ptr<Window>& parent, std::string message,
                      std::optional<std::string> title, MessageStyle style) {
  MessageDialog dialog;
  dialog.message = std::move(message);
  // Only a missing title is replaced by the application's name; an empty one sent by the page is
  // kept.
  dialog.title = title.value_or(app.package_info().name);
  dialog.kind = style.kind;
  dialog.buttons = style.buttons;
  // The backend gets a plain pointer to the window, without a share in its ownership; it is null
  // when there is no parent.
  app.backend().show_message(parent.get(), std::move(dialog),
                             [reply = std::move(reply)](bool accepted) { reply.resolve(Json(accepted)); });
  return {};
}

using DialogFilters = std::optional<std::vector<FilterArgument>>;

// Fills what opening and saving have in common. The directory and multiple fields keep
// FileDialog's defaults, and show_open sets them afterwards.
FileDialog file_dialog(const App& app, FileDialogKind kind, std::optional<std::string> title,
                       std::optional<std::string> default_path, DialogFilters filters) {
  FileDialog dialog;
  dialog.kind = kind;
  dialog.title = title.value_or(app.package_info().name);
  dialog.default_path = default_path.value_or("");
  // value_or returns a copy of the list, so moving the filters out of it leaves the argument
  // untouched. Missing filters give an empty list.
  for (auto& f : filters.value_or(std::vector<FilterArgument>{})) dialog.filters.push_back(std::move(f.filter));
  return dialog;
}

Answered show_file_chooser(ReplyChannel reply, App& app, const std::shared_ptr<Window>& parent, FileDialog dialog) {
  // Copied out first, because the dialog is moved into the backend call while the callback still
  // needs this flag.
  const bool multiple = dialog.multiple;
  app.backend().show_file_chooser(parent.get(), std::move(dialog),
                                  [reply = std::move(reply), multiple](std::vector<std::string> paths) {
                                    // No path means nothing was chosen. The page then gets null,
                                    // even when it asked for several files, and not an empty
                                    // array.
                                    if (paths.empty()) {
                                      reply.resolve(Json(nullptr));
                                    } else if (multiple) {
                                      // The page gets an array whenever it asked for several, even
                                      // for one choice: ["/a"]. Otherwise it gets the bare text
                                      // "/a".
                                      reply.resolve(Json(paths));
                                    } else {
                                      reply.resolve(Json(paths.front()));
                                    }
                                  });
  return {};
}

Answered show_open(ReplyChannel reply, App& app, const std::shared_ptr<Window>& parent,
                   std::optional<std::string> title, std::optional<std::string> default_path, DialogFilters filters,
                   std::optional<bool> directory, std::optional<bool> multiple) {
  FileDialog dialog =
      file_dialog(app, FileDialogKind::Open, std::move(title), std::move(default_path), std::move(filters));
  dialog.directory = directory.value_or(false);
  dialog.multiple = multiple.value_or(false);
  return show_file_chooser(std::move(reply), app, parent, std::move(dialog));
}

Answered show_save(ReplyChannel reply, App& app, const std::shared_ptr<Window>& parent,
                   std::optional<std::string> title, std::optional<std::string> default_path, DialogFilters filters) {
  FileDialog dialog =
      file_dialog(app, FileDialogKind::Save, std::move(title), std::move(default_path), std::move(filters));
  return show_file_chooser(std::move(reply), app, parent, std::move(dialog));
}

// After the name, handler and Inline, the extractors stand in the order of the handler's
// parameters. The title and default_path of "open" have the same type, as do directory and
// multiple, so swapping two such rows' entries would still compile but mix up the values.
constexpr auto kDialogRows = sorted_by_length(std::array{
    row<"message", &show_message, Inline, ReplyTo, CallingApp, DialogParent, Arg<std::string, "message">,
        Opt<std::string, "title">, MessageStyle>(),
    row<"open", &show_open, Inline, ReplyTo, CallingApp, DialogParent, Opt<std::string, "title">,
        Opt<std::string, "default_path">, Opt<std::vector<FilterArgument>, "filters">, Opt<bool, "directory">,
        Opt<bool, "multiple">>(),
    row<"save", &show_save, Inline, ReplyTo, CallingApp, DialogParent, Opt<std::string, "title">,
        Opt<std::string, "default_path">, Opt<std::vector<FilterArgument>, "filters">>(),
});
constexpr CommandSet kDialogCommands{kDialogRows};

}  // namespace

bool DialogService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kDialogCommands.find(command), std::move(call));
}

std::string_view DialogService::page_script() const { return dialog_page_script(); }

}  // namespace fw
