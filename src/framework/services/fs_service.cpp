#include "framework/services/fs_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "framework/core/app.hpp"
#include "framework/core/path_scope.hpp"
#include "framework/services/file_ops.hpp"
#include "framework/services/service_command.hpp"
#include "support/files.hpp"
#include "support/unicode.hpp"

namespace fw {
// The command bodies, named after their commands, apart from the other
// services' (unity builds put several sources in one unit).
namespace fs_commands {
namespace {

namespace fs = std::filesystem;
using file_ops::failure;
using Resources = FileResources;

// The most bytes one read of a handle answers, so that one call cannot make
// the program hold a file of any size.
constexpr std::uint32_t kMaxReadLength = 8 * 1024 * 1024;

// The event a watch reports its changes with, to its window's page only.
constexpr std::string_view kWatchEvent = "fs:watch";

using BytesResult = std::expected<std::vector<std::uint8_t>, std::string>;
using TextResult = std::expected<support::JsonText, std::string>;

// The page's names of the base folders (as the path service names them).
std::optional<std::string_view> base_variable(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNames{{
      {"appconfig", "APPCONFIG"},
      {"appdata", "APPDATA"},
      {"applocaldata", "APPLOCALDATA"},
      {"appcache", "APPCACHE"},
      {"applog", "APPLOG"},
      {"download", "DOWNLOAD"},
      {"document", "DOCUMENT"},
      {"home", "HOME"},
  }};
  for (const auto& [page_name, variable] : kNames) {
    if (page_name == name) return variable;
  }
  return std::nullopt;
}

// The call's path scope: what its admitting entries and the global scope
// "fs" allow. A call that passed untested (no permission tables) may touch
// nothing.
std::expected<PathScope, std::string> scope_of(const NativeCall& call) {
  App& app = call.webview.app();
  const auto& tables = app.context().permissions;
  if (!tables || !call.acl) return PathScope{};
  return path_scope_of_call(*tables, *call.acl, app.path());
}

// A path the page gives: absolute, or relative to the base folder it names;
// resolved and checked against the scope.
std::expected<fs::path, std::string> checked(const NativeCall& call, const PathScope& scope, const std::string& text,
                                             const std::optional<std::string>& base, LastName last) {
  fs::path path(text);
  if (base) {
    auto variable = base_variable(*base);
    if (!variable) return std::unexpected("unknown base folder: " + *base);
    if (path.is_absolute()) return std::unexpected("a path with a base folder must be relative: " + text);
    auto folder = base_directory(call.webview.app().path(), *variable);
    if (!folder) return std::unexpected("the base folder " + *base + " cannot be found");
    path = *folder / path;
  } else if (!path.is_absolute()) {
    return std::unexpected("path must be absolute or name a base folder: " + text);
  }
  return check_path_scope(scope, path, last);
}

// The path the call names under `key`, with its base folder under `base_key`.
std::expected<fs::path, std::string> checked_path(const NativeCall& call, const PathScope& scope, std::string_view key,
                                                  std::string_view base_key, LastName last = LastName::Follow) {
  auto args = read_arguments(call, Required<std::string>{key}, Optional<std::string>{base_key});
  if (!args) return std::unexpected(args.error());
  auto& [text, base] = *args;
  return checked(call, scope, text, base, last);
}

std::expected<fs::path, std::string> target(const NativeCall& call, LastName last = LastName::Follow) {
  auto scope = scope_of(call);
  if (!scope) return std::unexpected(scope.error());
  return checked_path(call, *scope, "path", "baseDir", last);
}

// Every entry below a folder must be in the scope before the folder is
// removed or moved as a whole: what the scope does not reach stays untouched.
std::expected<void, std::string> tree_in_scope(const PathScope& scope, const fs::path& root) {
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (auto checked = check_path_scope(scope, it->path(), LastName::Keep); !checked) {
      return std::unexpected(checked.error());
    }
  }
  if (error) return std::unexpected(failure("failed to read folder", root, error.value()));
  return {};
}

std::expected<std::shared_ptr<OpenFile>, std::string> handle(Resources& resources, const NativeCall& call) {
  auto rid = read_argument<ResourceId>(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto file = resources.get<OpenFile>(call.webview.label(), *rid);
  if (!file) return std::unexpected("no open file with the id " + std::to_string(*rid));
  return file;
}

CommandResult open_as_handle(Resources& resources, const NativeCall& call, int flags, mode_t mode) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto fd = file_ops::open_file(*path, flags, mode);
  if (!fd) return std::unexpected(fd.error());
  auto id = resources.add(call.webview.label(), std::make_shared<OpenFile>(std::move(*fd)));
  if (!id) return std::unexpected(id.error());
  return Json(*id);
}

CommandResult create(Resources& resources, const NativeCall& call) {
  return open_as_handle(resources, call, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

CommandResult open(Resources& resources, const NativeCall& call) {
  auto args = read_arguments(call, Optional<bool>{"read"}, Optional<bool>{"write"}, Optional<bool>{"append"},
                             Optional<bool>{"truncate"}, Optional<bool>{"create"}, Optional<bool>{"createNew"},
                             Optional<std::uint32_t>{"mode"});
  if (!args) return std::unexpected(args.error());
  auto& [read, write, append, truncate, create, create_new, mode] = *args;
  const bool writes = write.value_or(false) || append.value_or(false);
  const bool reads = read.value_or(!writes);
  if (!reads && !writes) return std::unexpected("open needs read, write or append");
  int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (append.value_or(false)) flags |= O_APPEND;
  if (truncate.value_or(false)) flags |= O_TRUNC;
  if (create.value_or(false)) flags |= O_CREAT;
  if (create_new.value_or(false)) flags |= O_CREAT | O_EXCL;
  if ((flags & (O_TRUNC | O_CREAT)) != 0 && !writes) return std::unexpected("truncate and create need write or append");
  return open_as_handle(resources, call, flags, static_cast<mode_t>(mode.value_or(0666)));
}

BytesResult read(Resources& resources, const NativeCall& call) {
  auto file = handle(resources, call);
  if (!file) return std::unexpected(file.error());
  auto len = read_argument<std::uint32_t>(call, "len");
  if (!len) return std::unexpected(len.error());
  std::lock_guard lock((*file)->mutex());
  auto bytes = file_ops::read_some((*file)->fd(), std::min(*len, kMaxReadLength));
  if (!bytes) return std::unexpected("failed to read: " + support::c_locale_error_text(bytes.error()));
  return std::move(*bytes);
}

CommandResult write(Resources& resources, const NativeCall& call) {
  auto file = handle(resources, call);
  if (!file) return std::unexpected(file.error());
  auto data = read_argument<std::vector<std::uint8_t>>(call, "data");
  if (!data) return std::unexpected(data.error());
  std::lock_guard lock((*file)->mutex());
  if (auto written = file_ops::write_all((*file)->fd(), *data); !written) {
    return std::unexpected("failed to write: " + support::c_locale_error_text(written.error()));
  }
  return Json(data->size());
}

CommandResult seek(Resources& resources, const NativeCall& call) {
  auto file = handle(resources, call);
  if (!file) return std::unexpected(file.error());
  auto args = read_arguments(call, Required<std::int64_t>{"offset"}, Required<std::string>{"whence"});
  if (!args) return std::unexpected(args.error());
  auto& [offset, whence] = *args;
  int from = SEEK_SET;
  if (whence == "current") {
    from = SEEK_CUR;
  } else if (whence == "end") {
    from = SEEK_END;
  } else if (whence != "start") {
    return std::unexpected("whence must be \"start\", \"current\" or \"end\": " + whence);
  }
  std::lock_guard lock((*file)->mutex());
  const off_t at = ::lseek((*file)->fd(), offset, from);
  if (at < 0) return std::unexpected("failed to seek: " + support::c_locale_error_text(errno));
  return Json(static_cast<std::uint64_t>(at));
}

CommandResult fstat(Resources& resources, const NativeCall& call) {
  auto file = handle(resources, call);
  if (!file) return std::unexpected(file.error());
  struct stat info {};
  if (::fstat((*file)->fd(), &info) != 0)
    return std::unexpected("failed to stat: " + support::c_locale_error_text(errno));
  return file_ops::stat_record(info);
}

CommandResult ftruncate(Resources& resources, const NativeCall& call) {
  auto file = handle(resources, call);
  if (!file) return std::unexpected(file.error());
  auto len = read_optional_argument<std::uint64_t>(call, "len");
  if (!len) return std::unexpected(len.error());
  std::lock_guard lock((*file)->mutex());
  if (::ftruncate((*file)->fd(), static_cast<off_t>(len->value_or(0))) != 0) {
    return std::unexpected("failed to truncate: " + support::c_locale_error_text(errno));
  }
  return Json(nullptr);
}

CommandResult stat(Resources&, const NativeCall& call) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto fd = file_ops::open_no_links(*path, O_PATH);
  struct stat info {};
  if (!fd) return std::unexpected(failure("failed to get information about", *path, fd.error()));
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(failure("failed to get information about", *path, errno));
  return file_ops::stat_record(info);
}

CommandResult lstat(Resources&, const NativeCall& call) {
  auto path = target(call, LastName::Keep);
  if (!path) return std::unexpected(path.error());
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0)
    return std::unexpected(failure("failed to get information about", *path, errno));
  return file_ops::stat_record(info);
}

CommandResult truncate(Resources&, const NativeCall& call) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto len = read_optional_argument<std::uint64_t>(call, "len");
  if (!len) return std::unexpected(len.error());
  auto fd = file_ops::open_file(*path, O_WRONLY);
  if (!fd) return std::unexpected(fd.error());
  if (::ftruncate(fd->get(), static_cast<off_t>(len->value_or(0))) != 0) {
    return std::unexpected(failure("failed to truncate", *path, errno));
  }
  return Json(nullptr);
}

CommandResult exists(Resources&, const NativeCall& call) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto fd = file_ops::open_no_links(*path, O_PATH);
  if (fd) return Json(true);
  if (fd.error() == ENOENT || fd.error() == ENOTDIR) return Json(false);
  return std::unexpected(failure("failed to check", *path, fd.error()));
}

CommandResult mkdir(Resources&, const NativeCall& call) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto args = read_arguments(call, Optional<bool>{"recursive"}, Optional<std::uint32_t>{"mode"});
  if (!args) return std::unexpected(args.error());
  auto& [recursive, mode] = *args;
  if (recursive.value_or(false)) {
    std::error_code error;
    fs::create_directories(*path, error);
    if (error) return std::unexpected(failure("failed to create folder", *path, error.value()));
    return Json(nullptr);
  }
  if (::mkdir(path->c_str(), static_cast<mode_t>(mode.value_or(0777))) != 0) {
    return std::unexpected(failure("failed to create folder", *path, errno));
  }
  return Json(nullptr);
}

CommandResult read_dir(Resources&, const NativeCall& call) {
  auto scope = scope_of(call);
  if (!scope) return std::unexpected(scope.error());
  auto path = checked_path(call, *scope, "path", "baseDir");
  if (!path) return std::unexpected(path.error());
  auto fd = file_ops::open_no_links(*path, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(failure("failed to read folder", *path, fd.error()));
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return std::unexpected(failure("failed to read folder", *path, errno));
  const int dir_fd = fd->release();
  Json entries = Json::array();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Only what the page may reach is listed.
    if (!check_path_scope(*scope, *path / name, LastName::Keep)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(Json{{"name", std::string(name)},
                           {"isDirectory", S_ISDIR(info.st_mode)},
                           {"isFile", S_ISREG(info.st_mode)},
                           {"isSymlink", S_ISLNK(info.st_mode)}});
  }
  ::closedir(dir);
  return entries;
}

BytesResult read_file(Resources&, const NativeCall& call) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto fd = file_ops::open_no_links(*path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(failure("failed to open file", *path, fd.error()));
  auto bytes = file_ops::read_to_end(fd->get());
  if (!bytes) {
    std::string error = failure("failed to read file", *path, bytes.error());
    if (bytes.error() == EFBIG) error += " " + file_ops::past_whole_read_limit();
    return std::unexpected(std::move(error));
  }
  return std::move(*bytes);
}

// `bytes` when they are valid UTF-8, else their repair, kept in `repaired`.
std::string_view as_text(std::string_view bytes, std::string& repaired) {
  if (support::is_valid_utf8(bytes)) return bytes;
  repaired = support::repair_utf8(bytes);
  return repaired;
}

// `before`, the JSON string of `text` (valid UTF-8) and `after`, written once
// at their final size: a JSON value in between would hold the text twice more.
support::JsonText text_json(std::string_view before, std::string_view text, std::string_view after) {
  support::JsonText json;
  json.text.reserve(before.size() + support::json_string_length(text) + after.size());
  json.text += before;
  support::append_json_string_if_valid(json.text, text);
  json.text += after;
  return json;
}

TextResult read_text_file(Resources& resources, const NativeCall& call) {
  auto bytes = read_file(resources, call);
  if (!bytes) return std::unexpected(bytes.error());
  std::string repaired;
  const std::string_view text =
      as_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), repaired);
  // Only one of the bytes and their repair is held while the reply is written.
  if (text.data() != reinterpret_cast<const char*>(bytes->data())) std::vector<std::uint8_t>().swap(*bytes);
  return text_json({}, text, {});
}

CommandResult read_text_file_lines(Resources& resources, const NativeCall& call) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto fd = file_ops::open_no_links(*path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(failure("failed to open file", *path, fd.error()));
  auto id =
      resources.add(call.webview.label(), std::make_shared<LineReader>(std::move(*fd), file_ops::kWholeReadLimit));
  if (!id) return std::unexpected(id.error());
  return Json(*id);
}

// The record {"done", "line"} in the key order of a JSON value's text.
TextResult read_text_file_lines_next(Resources& resources, const NativeCall& call) {
  auto rid = read_argument<ResourceId>(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto reader = resources.get<LineReader>(call.webview.label(), *rid);
  if (!reader) return std::unexpected("no line reader with the id " + std::to_string(*rid));
  std::lock_guard lock(reader->mutex());
  auto line = reader->next();
  if (!line && line.error() == EFBIG) {
    return std::unexpected("failed to read a line: Line too long " + file_ops::past_whole_read_limit());
  }
  if (!line) return std::unexpected("failed to read a line: " + support::c_locale_error_text(line.error()));
  // The reader goes once it has given its last line.
  if (!*line) {
    resources.remove(call.webview.label(), *rid);
    return support::JsonText{R"({"done":true,"line":null})"};
  }
  std::string repaired;
  return text_json(R"({"done":false,"line":)", as_text(**line, repaired), "}");
}

CommandResult remove(Resources&, const NativeCall& call) {
  auto scope = scope_of(call);
  if (!scope) return std::unexpected(scope.error());
  auto path = checked_path(call, *scope, "path", "baseDir", LastName::Keep);
  if (!path) return std::unexpected(path.error());
  auto recursive = read_optional_argument<bool>(call, "recursive");
  if (!recursive) return std::unexpected(recursive.error());
  if (recursive->value_or(false)) {
    if (auto inside = tree_in_scope(*scope, *path); !inside) return std::unexpected(inside.error());
    std::error_code error;
    if (fs::remove_all(*path, error) == 0 && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) return std::unexpected(failure("failed to remove", *path, error.value()));
    return Json(nullptr);
  }
  if (::remove(path->c_str()) != 0) return std::unexpected(failure("failed to remove", *path, errno));
  return Json(nullptr);
}

CommandResult rename(Resources&, const NativeCall& call) {
  auto scope = scope_of(call);
  if (!scope) return std::unexpected(scope.error());
  auto from = checked_path(call, *scope, "path", "baseDir", LastName::Keep);
  if (!from) return std::unexpected(from.error());
  auto to = checked_path(call, *scope, "to", "toBaseDir", LastName::Keep);
  if (!to) return std::unexpected(to.error());
  if (auto inside = tree_in_scope(*scope, *from); !inside) return std::unexpected(inside.error());
  if (::rename(from->c_str(), to->c_str()) != 0) return std::unexpected(failure("failed to rename", *from, errno));
  return Json(nullptr);
}

CommandResult copy_file(Resources&, const NativeCall& call) {
  auto scope = scope_of(call);
  if (!scope) return std::unexpected(scope.error());
  auto from = checked_path(call, *scope, "path", "baseDir");
  if (!from) return std::unexpected(from.error());
  auto to = checked_path(call, *scope, "to", "toBaseDir");
  if (!to) return std::unexpected(to.error());
  if (auto copied = file_ops::copy_file(*from, *to); !copied) return std::unexpected(copied.error());
  return Json(nullptr);
}

std::expected<file_ops::WholeFileOptions, std::string> write_options(const NativeCall& call) {
  auto args = read_arguments(call, Optional<bool>{"append"}, Optional<bool>{"create"}, Optional<bool>{"createNew"},
                             Optional<std::uint32_t>{"mode"});
  if (!args) return std::unexpected(args.error());
  auto& [append, create, create_new, mode] = *args;
  file_ops::WholeFileOptions options;
  options.append = append.value_or(false);
  options.create = create.value_or(true) || create_new.value_or(false);
  options.create_new = create_new.value_or(false);
  if (mode) options.mode = static_cast<mode_t>(*mode);
  return options;
}

CommandResult write_whole(const NativeCall& call, std::span<const std::uint8_t> bytes) {
  auto path = target(call);
  if (!path) return std::unexpected(path.error());
  auto options = write_options(call);
  if (!options) return std::unexpected(options.error());
  if (auto written = file_ops::write_whole_file(*path, bytes, *options); !written) {
    return std::unexpected(written.error());
  }
  return Json(nullptr);
}

CommandResult write_file(Resources&, const NativeCall& call) {
  auto data = read_argument<std::vector<std::uint8_t>>(call, "data");
  if (!data) return std::unexpected(data.error());
  return write_whole(call, *data);
}

CommandResult write_text_file(Resources&, const NativeCall& call) {
  auto data = read_argument<std::string>(call, "data");
  if (!data) return std::unexpected(data.error());
  return write_whole(call, std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
}

CommandResult watch(Resources& resources, const NativeCall& call) {
  auto scope = scope_of(call);
  if (!scope) return std::unexpected(scope.error());
  auto args = read_arguments(call, Required<std::vector<std::string>>{"paths"}, Optional<std::string>{"baseDir"},
                             Optional<bool>{"recursive"});
  if (!args) return std::unexpected(args.error());
  auto& [texts, base, recursive] = *args;
  if (texts.empty()) return std::unexpected("watch needs at least one path");
  std::vector<fs::path> paths;
  for (const std::string& text : texts) {
    auto path = checked(call, *scope, text, base, LastName::Follow);
    if (!path) return std::unexpected(path.error());
    paths.push_back(*path);
    if (!recursive.value_or(false)) continue;
    // Below a watched folder only the folders in the scope are watched.
    std::error_code error;
    for (fs::recursive_directory_iterator it(*path, error), end; !error && it != end; it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error) && check_path_scope(*scope, it->path(), LastName::Keep)) {
        paths.push_back(it->path());
      }
    }
  }
  App* app = &call.webview.app();
  std::string window = call.webview.label();
  // The id is known once the watch is kept; it reports only then, the
  // changes before that first.
  auto id_holder = std::make_shared<ResourceId>(0);
  auto report = [app, window, id_holder](const Json& change) {
    auto target_window = app->get_window(window);
    if (!target_window) return;
    Json payload = change;
    payload["id"] = *id_holder;
    target_window->emit_to_page(kWatchEvent, dump_compact(payload));
  };
  auto admit = [scope = *scope](const fs::path& changed) {
    return check_path_scope(scope, changed, LastName::Keep).has_value();
  };
  auto watches = resources.watches(window);
  if (!watches) return std::unexpected(watches.error());
  auto started = FileWatch::start(std::move(*watches), paths, admit, report);
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<FileWatch> watch = std::move(*started);
  auto id = resources.add(window, watch);
  if (!id) return std::unexpected(id.error());
  *id_holder = *id;
  watch->begin();
  return Json(*id);
}

CommandResult unwatch(Resources& resources, const NativeCall& call) {
  auto rid = read_argument<ResourceId>(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  if (!resources.get<FileWatch>(call.webview.label(), *rid) || !resources.remove(call.webview.label(), *rid)) {
    return std::unexpected("no watch with the id " + std::to_string(*rid));
  }
  return Json(nullptr);
}

// The commands that answer bytes, which reach the page in the compact form of its backend.
struct BytesCommand {
  std::string_view name;
  BytesResult (*body)(Resources&, const NativeCall&);
};
constexpr std::array<BytesCommand, 2> kBytesCommands{{{"read", read}, {"read_file", read_file}}};

// The commands that answer texts read from files, with their JSON written by the body.
struct TextCommand {
  std::string_view name;
  TextResult (*body)(Resources&, const NativeCall&);
};
constexpr std::array<TextCommand, 2> kTextCommands{
    {{"read_text_file", read_text_file}, {"read_text_file_lines_next", read_text_file_lines_next}}};

// Runs a command of the tables above as a task, answering in its own form.
template <class Result>
void run_as_task(const std::shared_ptr<Resources>& resources, Result (*body)(Resources&, const NativeCall&),
                 NativeCall& call) {
  Runtime::shared().spawn([resources, body, call = std::move(call)] {
    auto read = body(*resources, call);
    if (!read) {
      call.reply.reject_text(read.error());
    } else if constexpr (std::is_same_v<Result, TextResult>) {
      call.reply.resolve_json(std::move(read->text));
    } else {
      call.reply.resolve_bytes(std::move(*read));
    }
  });
}

// Every command touches files, so every one runs as a task.
constexpr std::array<ServiceCommand<Resources>, 20> kCommands{{
    {"copy_file", Place::Task, copy_file},
    {"create", Place::Task, create},
    {"exists", Place::Task, exists},
    {"fstat", Place::Task, fstat},
    {"ftruncate", Place::Task, ftruncate},
    {"lstat", Place::Task, lstat},
    {"mkdir", Place::Task, mkdir},
    {"open", Place::Task, open},
    {"read_dir", Place::Task, read_dir},
    {"read_text_file_lines", Place::Task, read_text_file_lines},
    {"remove", Place::Task, remove},
    {"rename", Place::Task, rename},
    {"seek", Place::Task, seek},
    {"stat", Place::Task, stat},
    {"truncate", Place::Task, truncate},
    {"unwatch", Place::Task, unwatch},
    {"watch", Place::Task, watch},
    {"write", Place::Task, write},
    {"write_file", Place::Task, write_file},
    {"write_text_file", Place::Task, write_text_file},
}};

}  // namespace
}  // namespace fs_commands

void FsService::on_window_event(Window& window, const WindowEvent& event) {
  if (event.kind == WindowEventKind::Destroyed) resources_->close_window(window.label());
}

bool FsService::handle_call(std::string_view command, NativeCall& call) {
  using namespace fs_commands;
  if (auto text = std::ranges::find(kTextCommands, command, &TextCommand::name); text != kTextCommands.end()) {
    run_as_task(resources_, text->body, call);
    return true;
  }
  if (auto bytes = std::ranges::find(kBytesCommands, command, &BytesCommand::name); bytes != kBytesCommands.end()) {
    run_as_task(resources_, bytes->body, call);
    return true;
  }
  return run_service_command<Resources>(kCommands, resources_, command, call);
}

}  // namespace fw
