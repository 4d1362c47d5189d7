#pragma once
// Native dialogs as the backends show them: a message with one or two
// buttons, and a file chooser to open or save. The GTK backend shows real
// dialogs; the headless backend answers from a script that tests set.

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace fw {

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  bool operator==(const MessageDialog&) const = default;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
  bool operator==(const FileFilter&) const = default;
};

enum class FileDialogKind { Open, Save };

struct FileDialog {
  FileDialogKind kind = FileDialogKind::Open;
  std::string title;
  std::string default_path;  // empty: the chooser's own start
  std::vector<FileFilter> filters;
  bool directory = false;  // open a folder rather than a file
  bool multiple = false;   // open several
  bool operator==(const FileDialog&) const = default;
};

// True when the user accepted (OK or Yes); false for Cancel, No, or closing.
using MessageAnswer = std::move_only_function<void(bool)>;
// The chosen paths; none when the user cancelled.
using FileAnswer = std::move_only_function<void(std::vector<std::string>)>;

}  // namespace fw
