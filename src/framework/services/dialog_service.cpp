#include "framework/services/dialog_service.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "framework/core/app.hpp"
#include "framework/services/page_scripts.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

// One entry of `filters`: {"name": "PDF", "extensions": ["pdf"]}.
struct FilterArgument {
  FileFilter filter;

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
    if (name == value.end() || !name->is_string() || extensions == value.end() || !extensions->is_array()) {
      return std::unexpected("invalid value: map, expected " + std::string(kShape));
    }
    FilterArgument out;
    out.filter.name = name->get<std::string>();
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

// The names of MessageKind and MessageButtons, in their order.
constexpr std::array<std::string_view, 3> kKinds{"info", "warning", "error"};
constexpr std::array<std::string_view, 3> kButtons{"ok", "ok_cancel", "yes_no"};

// The position of `text` among `names`.
std::expected<std::size_t, std::string> variant(const NativeCall& call, std::string_view key, std::string_view text,
                                                std::span<const std::string_view> names) {
  auto found = std::ranges::find(names, text);
  if (found == names.end()) {
    return std::unexpected(
        support::phrases::argument_error(call.command, key, support::phrases::unknown_variant(text, names)));
  }
  return static_cast<std::size_t>(found - names.begin());
}

std::expected<MessageDialog, std::string> message_dialog(const App& app, const NativeCall& call) {
  auto args = read_arguments(call, Required<std::string>{"message"}, Optional<std::string>{"title"},
                             Optional<std::string>{"kind"}, Optional<std::string>{"buttons"});
  if (!args) return std::unexpected(args.error());
  auto& [message, title, kind, buttons] = *args;
  MessageDialog dialog;
  dialog.message = std::move(message);
  dialog.title = title.value_or(app.package_info().name);
  auto chosen_kind = variant(call, "kind", kind.value_or("info"), kKinds);
  if (!chosen_kind) return std::unexpected(chosen_kind.error());
  dialog.kind = static_cast<MessageKind>(*chosen_kind);
  auto chosen_buttons = variant(call, "buttons", buttons.value_or("ok"), kButtons);
  if (!chosen_buttons) return std::unexpected(chosen_buttons.error());
  dialog.buttons = static_cast<MessageButtons>(*chosen_buttons);
  return dialog;
}

std::expected<FileDialog, std::string> file_dialog(const App& app, const NativeCall& call, FileDialogKind kind) {
  auto args = read_arguments(call, Optional<std::string>{"title"}, Optional<std::string>{"default_path"},
                             Optional<std::vector<FilterArgument>>{"filters"});
  if (!args) return std::unexpected(args.error());
  auto& [title, default_path, filters] = *args;
  FileDialog dialog;
  dialog.kind = kind;
  dialog.title = title.value_or(app.package_info().name);
  dialog.default_path = default_path.value_or("");
  for (auto& f : filters.value_or(std::vector<FilterArgument>{})) dialog.filters.push_back(std::move(f.filter));
  if (kind == FileDialogKind::Open) {
    auto switches = read_arguments(call, Optional<bool>{"directory"}, Optional<bool>{"multiple"});
    if (!switches) return std::unexpected(switches.error());
    dialog.directory = std::get<0>(*switches).value_or(false);
    dialog.multiple = std::get<1>(*switches).value_or(false);
  }
  return dialog;
}

}  // namespace

std::expected<void, std::string> DialogService::initialize(App& app) {
  app_ = &app;
  return {};
}

bool DialogService::handle_call(std::string_view command, NativeCall& call) {
  // The dialog sits over the calling window; its answer comes on the main
  // thread when the user has chosen.
  auto parent = call.webview.window();
  if (command == "message") {
    auto dialog = message_dialog(*app_, call);
    if (!dialog) {
      call.reply.reject_text(dialog.error());
      return true;
    }
    app_->backend().show_message(parent.get(), std::move(*dialog),
                                 [reply = call.reply](bool accepted) { reply.resolve(Json(accepted)); });
    return true;
  }
  if (command == "open" || command == "save") {
    const FileDialogKind kind = command == "open" ? FileDialogKind::Open : FileDialogKind::Save;
    auto dialog = file_dialog(*app_, call, kind);
    if (!dialog) {
      call.reply.reject_text(dialog.error());
      return true;
    }
    const bool multiple = dialog->multiple;
    app_->backend().show_file_chooser(parent.get(), std::move(*dialog),
                                      [reply = call.reply, multiple](std::vector<std::string> paths) {
                                        if (paths.empty()) {
                                          reply.resolve(Json(nullptr));
                                        } else if (multiple) {
                                          reply.resolve(Json(paths));
                                        } else {
                                          reply.resolve(Json(paths.front()));
                                        }
                                      });
    return true;
  }
  return false;
}

std::string_view DialogService::page_script() const { return dialog_page_script(); }

}  // namespace fw
