/*
 * Runs the page's file commands: each one turns a call's arguments into checked values, then a
 * plain function does the system call and answers a value or an error text. A path goes through
 * checked() and check_path_scope before a body sees it, and the body works on the resolved path
 * that comes back, not on the page's text. Bodies that touch more than the named path take the
 * scope along and test the further entries themselves. Open files, line readers and watches are
 * kept in one FileResources, keyed by window label and id, which later calls name as "rid". A
 * table at the end ties each command name to its body, its way of running and its inputs.
 */
#include "framework/services/fs_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"
#include "framework/core/path_scope.hpp"
#include "framework/services/file_ops.hpp"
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

// The page's names of the base folders (as the path service names them).
std::optional<std::string_view> base_variable(std::string_view name) {
  // The match is exact and minds case: "download" gives "DOWNLOAD", while "Download" gives
  // nothing, which checked() reports as an unknown base folder.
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
struct FsScope {
  // Works out the scope anew for each call from the entries that admitted it, so two calls of one
  // window can have different scopes. The default PathScope{} stands for "nothing allowed", and
  // the refusal then comes from the path check, not from here.
  static std::expected<PathScope, std::string> take(const NativeCall& call) {
    App& app = call.webview.app();
    const auto& tables = app.context().permissions;
    if (!tables || !call.acl) return PathScope{};
    return path_scope_of_call(*tables, *call.acl, app.path());
  }
};

// A path the page gives: absolute, or relative to the base folder it names;
// resolved and checked against the scope.
std::expected<fs::path, std::string> checked(const PathResolver& folders, const PathScope& scope,
                                             const std::string& text, const std::optional<std::string>& base,
                                             LastName last) {
  // With base "download" and text "a/b.txt" the path becomes the download folder followed by
  // a/b.txt. Parts such as ".." are not refused here: the joined path as a whole goes to the scope
  // check below, which judges where it really leads.
  fs::path path(text);
  if (base) {
    auto variable = base_variable(*base);
    if (!variable) return std::unexpected("unknown base folder: " + *base);
    // Joining with an absolute right side drops the left side, so without this test "/etc/x" with
    // a base folder would quietly ignore the base.
    if (path.is_absolute()) return std::unexpected("a path with a base folder must be relative: " + text);
    auto folder = base_directory(folders, *variable);
    if (!folder) return std::unexpected("the base folder " + *base + " cannot be found");
    path = *folder / path;
  } else if (!path.is_absolute()) {
    // A relative path without a base would depend on the process's working directory, which the
    // page neither knows nor sets.
    return std::unexpected("path must be absolute or name a base folder: " + text);
  }
  // The path returned is the one the scope check answers. Callers must use it in place of the
  // text, or they would open something other than what was checked.
  return check_path_scope(scope, path, last);
}

// The path the call names under `key`, with its base folder under `base_key`.
std::expected<fs::path, std::string> checked_path(const NativeCall& call, const PathScope& scope, std::string_view key,
                                                  std::string_view base_key, LastName last) {
  // The optional read has two layers: an error when the argument cannot be read, and an empty
  // optional when it is absent. Only the first ends the call; an absent base means the text must
  // be absolute.
  auto text = read_argument<std::string>(call, key);
  if (!text) return std::unexpected(text.error());
  auto base = read_optional_argument<std::string>(call, base_key);
  if (!base) return std::unexpected(base.error());
  return checked(call.webview.app().path(), scope, *text, *base, last);
}

// A checked path together with the scope that admitted it, so that entries below the path are
// judged by the same rules as the path itself.
struct ScopedPath {
  PathScope scope;
  fs::path path;
};

// The path the call names ("path", "baseDir") with the scope it was checked
// against, for a body that checks more against it.
template <LastName Last = LastName::Follow>
struct FsScopedTarget {
  // The scope is moved into the result only after checked_path has used it. Last says whether a
  // link in the last place is followed or kept as the link itself; commands acting on the name,
  // such as lstat and remove, ask for Keep.
  static std::expected<ScopedPath, std::string> take(const NativeCall& call) {
    auto scope = FsScope::take(call);
    if (!scope) return std::unexpected(scope.error());
    auto path = checked_path(call, *scope, "path", "baseDir", Last);
    if (!path) return std::unexpected(path.error());
    return ScopedPath{std::move(*scope), std::move(*path)};
  }
};

// The checked path the call names ("path", "baseDir").
template <LastName Last = LastName::Follow>
struct FsTarget {
  // Does the same work as FsScopedTarget and drops the scope, for bodies that touch nothing but
  // the one path.
  static std::expected<fs::path, std::string> take(const NativeCall& call) {
    auto target = FsScopedTarget<Last>::take(call);
    if (!target) return std::unexpected(target.error());
    return std::move(target->path);
  }
};

// Source and destination of a rename or copy. Both have passed the scope by the time a body gets
// them, but for a folder the entries below it have not.
struct PathPair {
  PathScope scope;
  fs::path from;
  fs::path to;
};

// The two paths of a move or a copy ("path", "baseDir" and "to",
// "toBaseDir"), checked against one scope.
template <LastName Last>
struct FsPathPair {
  // The second check borrows the scope held in `from`, so it must come before the moves in the
  // return line. Either path failing ends the call before the body runs.
  static std::expected<PathPair, std::string> take(const NativeCall& call) {
    auto from = FsScopedTarget<Last>::take(call);
    if (!from) return std::unexpected(from.error());
    auto to = checked_path(call, from->scope, "to", "toBaseDir", Last);
    if (!to) return std::unexpected(to.error());
    return PathPair{std::move(from->scope), std::move(from->path), std::move(*to)};
  }
};

// The flags of "open", checked before its path is read.
struct OpenFlags {
  // Ready-made arguments for open(2): the access mode joined with the other O_ bits, and the
  // permissions for a file that gets created.
  int flags;
  mode_t mode;

  static std::expected<OpenFlags, std::string> from_args(std::optional<bool> read, std::optional<bool> write,
                                                         std::optional<bool> append, std::optional<bool> truncate,
                                                         std::optional<bool> create, std::optional<bool> create_new,
                                                         std::optional<std::uint32_t> mode) {
    // Append counts as writing, and reading is the default only when nothing writes. No flags at
    // all gives O_RDONLY; append alone gives O_WRONLY | O_APPEND; read and write give O_RDWR; read
    // set to false with nothing else is an error.
    const bool writes = write.value_or(false) || append.value_or(false);
    const bool reads = read.value_or(!writes);
    if (!reads && !writes) return std::unexpected("open needs read, write or append");
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (append.value_or(false)) flags |= O_APPEND;
    if (truncate.value_or(false)) flags |= O_TRUNC;
    if (create.value_or(false)) flags |= O_CREAT;
    // O_EXCL has a defined meaning only together with O_CREAT, so createNew sets both and works
    // without "create". The open then fails when the name already exists.
    if (create_new.value_or(false)) flags |= O_CREAT | O_EXCL;
    // Tested on the finished flags, so createNew is covered too. POSIX leaves O_TRUNC with
    // O_RDONLY undefined, and it could empty a file that was opened just to be read.
    if ((flags & (O_TRUNC | O_CREAT)) != 0 && !writes) {
      return std::unexpected("truncate and create need write or append");
    }
    // The permissions matter only when the open creates a file, and the process's umask still
    // takes bits away: 0666 under a umask of 022 gives 0644.
    return OpenFlags{flags, static_cast<mode_t>(mode.value_or(0666))};
  }
};
using FsOpenFlags = FromArgs<OpenFlags, Opt<bool, "read">, Opt<bool, "write">, Opt<bool, "append">,
                             Opt<bool, "truncate">, Opt<bool, "create">, Opt<bool, "createNew">,
                             Opt<std::uint32_t, "mode">>;

// How a whole file is written ("append", "create", "createNew", "mode").
struct WriteOptions {
  file_ops::WholeFileOptions options;

  // Unlike "open", a whole write creates the file by default: no options give create true, and
  // create set to false demands an existing file. createNew overrules that false, since a new file
  // cannot be made without creating it. An absent mode leaves the default of WholeFileOptions in
  // place.
  static WriteOptions from_args(std::optional<bool> append, std::optional<bool> create,
                                std::optional<bool> create_new, std::optional<std::uint32_t> mode) {
    WriteOptions out;
    out.options.append = append.value_or(false);
    out.options.create = create.value_or(true) || create_new.value_or(false);
    out.options.create_new = create_new.value_or(false);
    if (mode) out.options.mode = static_cast<mode_t>(*mode);
    return out;
  }
};
using FsWriteOptions = FromArgs<WriteOptions, Opt<bool, "append">, Opt<bool, "create">, Opt<bool, "createNew">,
                                Opt<std::uint32_t, "mode">>;

// The open file the call names under "rid", among its window's.
struct FsOpenFile {
  // The lookup uses the calling window's label, so an id that belongs to another window is
  // answered like one that does not exist. The body receives a shared pointer, which keeps the
  // file object alive through the call even if the window's resources are closed meanwhile.
  static std::expected<std::shared_ptr<OpenFile>, std::string> take(const NativeCall& call) {
    auto resources = State<Resources>::take(call);
    if (!resources) return std::unexpected(resources.error());
    auto rid = read_argument<ResourceId>(call, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto file = resources->get().get<OpenFile>(call.webview.label(), *rid);
    if (!file) return std::unexpected("no open file with the id " + std::to_string(*rid));
    return file;
  }
};

// Every entry below a folder must be in the scope before the folder is
// removed or moved as a whole: what the scope does not reach stays untouched.
std::expected<void, std::string> tree_in_scope(const PathScope& scope, const fs::path& root) {
  // The root itself was checked when the arguments were taken. lstat keeps a link to a folder from
  // counting as a folder, since removing or renaming it touches just the link. A root that cannot
  // be examined passes here, and the caller's own system call then reports the failure.
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  std::error_code error;
  // The iterator does not descend into linked folders by default, and LastName::Keep judges a link
  // by its own place, not its target. The first entry outside the scope ends the walk, so nothing
  // has been changed when the command is refused.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (auto checked = check_path_scope(scope, it->path(), LastName::Keep); !checked) {
      return std::unexpected(checked.error());
    }
  }
  // A folder that cannot be read also refuses the command, because its contents could not be
  // checked.
  if (error) return std::unexpected(failure("failed to read folder", root, error.value()));
  return {};
}

// Shared end of "create" and "open": the descriptor is wrapped in an OpenFile and stored under the
// window, and the id from that is all the page gets.
std::expected<ResourceId, std::string> open_as_handle(Resources& resources, const std::string& window,
                                                      const fs::path& path, int flags, mode_t mode) {
  auto fd = file_ops::open_file(path, flags, mode);
  if (!fd) return std::unexpected(fd.error());
  return resources.add(window, std::make_shared<OpenFile>(std::move(*fd)));
}

// Opens for reading and writing and empties a file that is already there; a page that must not
// lose one uses "open" with createNew.
std::expected<ResourceId, std::string> create(Resources& resources, const std::string& window, const fs::path& path) {
  return open_as_handle(resources, window, path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

// The flags were tested as a set in OpenFlags::from_args, so they go to the system as they are.
std::expected<ResourceId, std::string> open(Resources& resources, const std::string& window, OpenFlags how,
                                            const fs::path& path) {
  return open_as_handle(resources, window, path, how.flags, how.mode);
}

// A wish above the limit is cut, not refused: a len of 10000000 asks for 8388608 bytes. The page
// therefore has to go by the length of the answer and call again for the rest.
std::expected<Bytes, std::string> read(const std::shared_ptr<OpenFile>& file, std::uint32_t len) {
  auto bytes = file_ops::read_some(file->fd(), std::min(len, kMaxReadLength));
  if (!bytes) return std::unexpected("failed to read: " + support::c_locale_error_text(bytes.error()));
  return Bytes{std::move(*bytes)};
}

// Success means write_all took the whole buffer, so the count answered equals the length given and
// the page needs no loop for short writes.
std::expected<std::size_t, std::string> write(const std::shared_ptr<OpenFile>& file,
                                              const std::vector<std::uint8_t>& data) {
  if (auto written = file_ops::write_all(file->fd(), data); !written) {
    return std::unexpected("failed to write: " + support::c_locale_error_text(written.error()));
  }
  return data.size();
}

// The offset is signed: -10 from "end" in a file of 100 bytes answers 90. A place past the end is
// allowed, while one before the start fails. On a handle opened with append the position guides
// reads only, as each write goes to the end.
std::expected<std::uint64_t, std::string> seek(const std::shared_ptr<OpenFile>& file, std::int64_t offset,
                                               const std::string& whence) {
  int from = SEEK_SET;
  if (whence == "current") {
    from = SEEK_CUR;
  } else if (whence == "end") {
    from = SEEK_END;
  } else if (whence != "start") {
    return std::unexpected("whence must be \"start\", \"current\" or \"end\": " + whence);
  }
  const off_t at = ::lseek(file->fd(), offset, from);
  if (at < 0) return std::unexpected("failed to seek: " + support::c_locale_error_text(errno));
  return static_cast<std::uint64_t>(at);
}

// Asks the open descriptor, so the record stays that of the opened file even after its name was
// moved or removed.
std::expected<Json, std::string> fstat(const std::shared_ptr<OpenFile>& file) {
  struct stat info {};
  if (::fstat(file->fd(), &info) != 0) return std::unexpected("failed to stat: " + support::c_locale_error_text(errno));
  return file_ops::stat_record(info);
}

// Without a length the file is emptied. The handle's position stays where it was: after a cut from
// 100 bytes to 0 at position 100, a plain write lands at 100 and the gap before it reads as zeros,
// so the page may need a seek first.
std::expected<void, std::string> ftruncate(const std::shared_ptr<OpenFile>& file, std::optional<std::uint64_t> len) {
  if (::ftruncate(file->fd(), static_cast<off_t>(len.value_or(0))) != 0) {
    return std::unexpected("failed to truncate: " + support::c_locale_error_text(errno));
  }
  return {};
}

// O_PATH gives a descriptor without needing read permission on the file and without really opening
// it, so a pipe or a device is not disturbed. The record is then taken from that descriptor, not
// by looking the name up a second time.
std::expected<Json, std::string> stat(const fs::path& path) {
  auto fd = file_ops::open_no_links(path, O_PATH);
  struct stat info {};
  if (!fd) return std::unexpected(failure("failed to get information about", path, fd.error()));
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(failure("failed to get information about", path, errno));
  return file_ops::stat_record(info);
}

// Its row takes the path with LastName::Keep; had the last link been followed already, this could
// never report a link.
std::expected<Json, std::string> lstat(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return std::unexpected(failure("failed to get information about", path, errno));
  return file_ops::stat_record(info);
}

// The file is opened without O_CREAT, so a missing one is an error and not a new empty file.
std::expected<void, std::string> truncate(const fs::path& path, std::optional<std::uint64_t> len) {
  auto fd = file_ops::open_file(path, O_WRONLY);
  if (!fd) return std::unexpected(fd.error());
  if (::ftruncate(fd->get(), static_cast<off_t>(len.value_or(0))) != 0) {
    return std::unexpected(failure("failed to truncate", path, errno));
  }
  return {};
}

// Only "no such name" and "a parent is not a folder" count as false. Other failures, such as a
// parent that may not be searched, are errors, because the answer is then unknown. A path outside
// the scope fails earlier and is never answered with false.
std::expected<bool, std::string> exists(const fs::path& path) {
  auto fd = file_ops::open_no_links(path, O_PATH);
  if (fd) return true;
  if (fd.error() == ENOENT || fd.error() == ENOTDIR) return false;
  return std::unexpected(failure("failed to check", path, fd.error()));
}

// The two forms differ for a folder that already exists: the recursive one succeeds, the plain one
// fails with EEXIST. The mode is used by the plain form alone, less the bits of the umask.
std::expected<void, std::string> mkdir(const fs::path& path, std::optional<bool> recursive,
                                       std::optional<std::uint32_t> mode) {
  if (recursive.value_or(false)) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return std::unexpected(failure("failed to create folder", path, error.value()));
    return {};
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode.value_or(0777))) != 0) {
    return std::unexpected(failure("failed to create folder", path, errno));
  }
  return {};
}

// Lists one level, in the order the system gives, which is not sorted. The scope comes along
// because a folder being allowed does not mean its entries are.
std::expected<Json, std::string> read_dir(const ScopedPath& target) {
  const auto& [scope, path] = target;
  auto fd = file_ops::open_no_links(path, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(failure("failed to read folder", path, fd.error()));
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return std::unexpected(failure("failed to read folder", path, errno));
  // After fdopendir succeeds the stream owns the descriptor and closedir closes it, so our handle
  // must let go or it would be closed twice. Releasing it before the null test would leak it on
  // failure. The number stays usable until closedir.
  const int dir_fd = fd->release();
  Json entries = Json::array();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Only what the page may reach is listed.
    if (!check_path_scope(scope, path / name, LastName::Keep)) continue;
    // Each name is looked up relative to the open folder and links are not followed, so a link
    // shows isSymlink true and the other two false. An entry that vanished since it was listed is
    // left out instead of failing the whole listing.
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

// A whole file's bytes, up to the whole-read limit.
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const fs::path& path) {
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging the task; for regular files
  // it changes nothing.
  auto fd = file_ops::open_no_links(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(failure("failed to open file", path, fd.error()));
  auto bytes = file_ops::read_to_end(fd->get());
  if (!bytes) {
    std::string error = failure("failed to read file", path, bytes.error());
    // EFBIG is how the reader tells that the file passes the whole-read limit, and the system's
    // text for it would not name that limit.
    if (bytes.error() == EFBIG) error += " " + file_ops::past_whole_read_limit();
    return std::unexpected(std::move(error));
  }
  return std::move(*bytes);
}

// Answers the bytes untouched; repair of broken UTF-8 happens only in the text commands.
std::expected<Bytes, std::string> read_file(const fs::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  return Bytes{std::move(*bytes)};
}

// `bytes` when they are valid UTF-8, else their repair, kept in `repaired`.
std::string_view as_text(std::string_view bytes, std::string& repaired) {
  // The view returned points into one of the two arguments, so both must outlive it. Valid text is
  // not copied; `repaired` is filled only when something had to be mended.
  if (support::is_valid_utf8(bytes)) return bytes;
  repaired = support::repair_utf8(bytes);
  return repaired;
}

// `before`, the JSON string of `text` (valid UTF-8) and `after`, written once
// at their final size: a JSON value in between would hold the text twice more.
support::JsonText text_json(std::string_view before, std::string_view text, std::string_view after) {
  // With R"({"done":false,"line":)", the text ab and "}" the result is {"done":false,"line":"ab"}.
  // `before` and `after` are added as they are, so they must form valid JSON around the string.
  support::JsonText json;
  json.text.reserve(before.size() + support::json_string_length(text) + after.size());
  json.text += before;
  support::append_json_string_if_valid(json.text, text);
  json.text += after;
  return json;
}

std::expected<support::JsonText, std::string> read_text_file(const fs::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string repaired;
  // Where the view points tells which buffer is in use. If it is the repair, the raw bytes are
  // given up by a swap with an empty vector, since clear() would keep their memory; if it is the
  // bytes, they must stay until the reply is built.
  const std::string_view text =
      as_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), repaired);
  // Only one of the bytes and their repair is held while the reply is written.
  if (text.data() != reinterpret_cast<const char*>(bytes->data())) std::vector<std::uint8_t>().swap(*bytes);
  return text_json({}, text, {});
}

// Answers an id, not text: the page then calls read_text_file_lines_next with it. Each reader also
// gets the window's long_lines object, which ties together all readers of that window.
std::expected<ResourceId, std::string> read_text_file_lines(Resources& resources, const std::string& window,
                                                            const fs::path& path) {
  auto fd = file_ops::open_no_links(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(failure("failed to open file", path, fd.error()));
  return resources.add(
      window, std::make_shared<LineReader>(std::move(*fd), file_ops::kWholeReadLimit, resources.long_lines(window)));
}

// The record {"done", "line"} in the key order of a JSON value's text.
std::expected<support::JsonText, std::string> read_text_file_lines_next(Resources& resources, const std::string& window,
                                                                        ResourceId rid) {
  // The lookup asks for a LineReader, so the id of an open file or a watch is not accepted here.
  auto reader = resources.get<LineReader>(window, rid);
  if (!reader) return std::unexpected("no line reader with the id " + std::to_string(rid));
  support::JsonText json;
  std::expected<bool, int> given;
  try {
    // The reply is built inside the callback, while the line's view is at hand, and the view
    // itself is not kept. next() answers true for a line, false at the end, or an error number.
    // For lines "a" and "b" the third call answers done.
    given = reader->next([&json](std::string_view line) {
      std::string repaired;
      json = text_json(R"({"done":false,"line":)", as_text(line, repaired), "}");
    });
  } catch (const std::bad_alloc&) {
    // Only the reply's text can run out here; the line stays the reader's next.
    given = std::unexpected(ENOMEM);
  }
  if (!given && given.error() == EFBIG) {
    return std::unexpected("failed to read a line: Line too long " + file_ops::past_whole_read_limit());
  }
  if (!given && given.error() == ENOBUFS) {
    return std::unexpected("failed to read a line: too many long lines being read at once in this window (at most " +
                           std::to_string(Resources::kLongLinesPerWindow) + ")");
  }
  // After an error the reader stays in place, unlike at the end of the file, so the id is still
  // good for another call or for closing.
  if (!given) return std::unexpected("failed to read a line: " + support::c_locale_error_text(given.error()));
  // The reader goes once it has given its last line.
  if (!*given) {
    // The id is free from here on: a further call with it fails with "no line reader" and does not
    // answer done again.
    resources.remove(window, rid);
    return support::JsonText{R"({"done":true,"line":null})"};
  }
  return json;
}

std::expected<void, std::string> remove(const ScopedPath& target, std::optional<bool> recursive) {
  const auto& [scope, path] = target;
  if (recursive.value_or(false)) {
    if (auto inside = tree_in_scope(scope, path); !inside) return std::unexpected(inside.error());
    std::error_code error;
    // remove_all answers 0 without an error for a path that is not there. This turns that case
    // into "no such file", so both forms fail alike on a missing path.
    if (fs::remove_all(path, error) == 0 && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) return std::unexpected(failure("failed to remove", path, error.value()));
    return {};
  }
  // Removes a file, a link or an empty folder; a folder with entries fails here and needs
  // `recursive`. The leading :: is needed because the plain name finds this command itself.
  if (::remove(path.c_str()) != 0) return std::unexpected(failure("failed to remove", path, errno));
  return {};
}

// A folder takes its whole tree along, so every entry below it is checked first. The destination
// needs no such walk: rename(2) replaces a file or an empty folder but fails on a filled one. It
// also fails across file systems, with no fallback to copying.
std::expected<void, std::string> rename(const PathPair& paths) {
  if (auto inside = tree_in_scope(paths.scope, paths.from); !inside) return std::unexpected(inside.error());
  if (::rename(paths.from.c_str(), paths.to.c_str()) != 0) {
    return std::unexpected(failure("failed to rename", paths.from, errno));
  }
  return {};
}

// Its row follows the last link of both paths, so the contents behind a link are copied and not
// the link.
std::expected<void, std::string> copy_file(const PathPair& paths) { return file_ops::copy_file(paths.from, paths.to); }

std::expected<void, std::string> write_file(const std::vector<std::uint8_t>& data, const fs::path& path,
                                            const WriteOptions& how) {
  return file_ops::write_whole_file(path, data, how.options);
}

// The string's bytes are viewed in place and written as they are, with no copy and no change of
// line ends.
std::expected<void, std::string> write_text_file(const std::string& data, const fs::path& path,
                                                 const WriteOptions& how) {
  return file_ops::write_whole_file(path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                    how.options);
}

// Starts one watch over all the paths given; a single refused path fails the call before anything
// is watched. The steps at the end have a fixed order: start the watch, store it, note its id,
// then begin reporting.
std::expected<ResourceId, std::string> watch(Resources& resources, App& app, const std::string& window,
                                             const PathScope& scope, const std::vector<std::string>& texts,
                                             const std::optional<std::string>& base, std::optional<bool> recursive) {
  if (texts.empty()) return std::unexpected("watch needs at least one path");
  std::vector<fs::path> paths;
  for (const std::string& text : texts) {
    auto path = checked(app.path(), scope, text, base, LastName::Follow);
    if (!path) return std::unexpected(path.error());
    paths.push_back(*path);
    if (!recursive.value_or(false)) continue;
    // Below a watched folder only the folders in the scope are watched.
    std::error_code error;
    for (fs::recursive_directory_iterator it(*path, error), end; !error && it != end; it.increment(error)) {
      // is_directory follows links, so a linked folder would pass without the second test. A
      // folder outside the scope is not watched, yet the walk still goes below it, so an allowed
      // folder deeper down is found.
      if (it->is_directory(error) && !it->is_symlink(error) && check_path_scope(scope, it->path(), LastName::Keep)) {
        paths.push_back(it->path());
      }
    }
  }
  // The id is known once the watch is kept; it reports only then, the
  // changes before that first.
  auto id_holder = std::make_shared<ResourceId>(0);
  // The closure keeps the window's label and looks the window up for each change, as it may have
  // closed since. The id is shared through a pointer because the closure exists before the id
  // does; a plain copy would stay 0. The App is held by bare pointer, so watches must end before
  // it; on_exit closes them.
  auto report = [app = &app, window, id_holder](const Json& change) {
    auto target_window = app->get_window(window);
    if (!target_window) return;
    Json payload = change;
    payload["id"] = *id_holder;
    target_window->emit_to_page(kWatchEvent, dump_compact(payload));
  };
  // Holds its own copy of the scope, since the watch outlives the call. Changes are tested one by
  // one, because a watched folder can contain entries the page may not know of.
  auto admit = [scope](const fs::path& changed) {
    return check_path_scope(scope, changed, LastName::Keep).has_value();
  };
  auto watches = resources.watches(
      window, [app = &app](std::move_only_function<void()> job) { return app->post(std::move(job)); });
  if (!watches) return std::unexpected(watches.error());
  auto started = FileWatch::start(std::move(*watches), paths, admit, report);
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<FileWatch> watch = std::move(*started);
  auto id = resources.add(window, watch);
  if (!id) return std::unexpected(id.error());
  *id_holder = *id;
  watch->begin();
  return *id;
}

std::expected<void, std::string> unwatch(Resources& resources, const std::string& window, ResourceId rid) {
  // The typed lookup comes first, so that an open file's id given by mistake does not close that
  // file. The remove can still fail if the watch went in between, and that gives the same answer.
  if (!resources.get<FileWatch>(window, rid) || !resources.remove(window, rid)) {
    return std::unexpected("no watch with the id " + std::to_string(rid));
  }
  return {};
}

// Every command touches files, so every one runs as a task; the calls on one
// open file, line reader or watch run one at a time, in the order the page
// made them (two writes land in that order, lines come in call order).
using OnResource = InOrderOf<"rid">;
// After the name, the body and the way of running, a row lists the inputs in the order of the
// body's parameters, so changing a signature means changing its row. Commands with a "rid" run in
// order per resource, the others as free tasks with no order among them. Closing a handle has no
// row; it goes through FsService::close_resource.
constexpr auto kFsRows = sorted_by_length(std::array{
    row<"create", &create, Task, State<Resources>, CallingLabel, FsTarget<>>(),
    row<"open", &open, Task, State<Resources>, CallingLabel, FsOpenFlags, FsTarget<>>(),
    row<"read", &read, OnResource, FsOpenFile, Arg<std::uint32_t, "len">>(),
    row<"write", &write, OnResource, FsOpenFile, Arg<std::vector<std::uint8_t>, "data">>(),
    row<"seek", &seek, OnResource, FsOpenFile, Arg<std::int64_t, "offset">, Arg<std::string, "whence">>(),
    row<"fstat", &fstat, OnResource, FsOpenFile>(),
    row<"ftruncate", &ftruncate, OnResource, FsOpenFile, Opt<std::uint64_t, "len">>(),
    row<"stat", &stat, Task, FsTarget<>>(),
    row<"lstat", &lstat, Task, FsTarget<LastName::Keep>>(),
    row<"truncate", &truncate, Task, FsTarget<>, Opt<std::uint64_t, "len">>(),
    row<"exists", &exists, Task, FsTarget<>>(),
    row<"mkdir", &mkdir, Task, FsTarget<>, Opt<bool, "recursive">, Opt<std::uint32_t, "mode">>(),
    row<"read_dir", &read_dir, Task, FsScopedTarget<>>(),
    row<"read_file", &read_file, Task, FsTarget<>>(),
    row<"read_text_file", &read_text_file, Task, FsTarget<>>(),
    row<"read_text_file_lines", &read_text_file_lines, Task, State<Resources>, CallingLabel, FsTarget<>>(),
    row<"read_text_file_lines_next", &read_text_file_lines_next, OnResource, State<Resources>, CallingLabel,
        Arg<ResourceId, "rid">>(),
    row<"remove", &remove, Task, FsScopedTarget<LastName::Keep>, Opt<bool, "recursive">>(),
    row<"rename", &rename, Task, FsPathPair<LastName::Keep>>(),
    row<"copy_file", &copy_file, Task, FsPathPair<LastName::Follow>>(),
    row<"write_file", &write_file, Task, Arg<std::vector<std::uint8_t>, "data">, FsTarget<>, FsWriteOptions>(),
    row<"write_text_file", &write_text_file, Task, Arg<std::string, "data">, FsTarget<>, FsWriteOptions>(),
    row<"watch", &watch, Task, State<Resources>, CallingApp, CallingLabel, FsScope,
        Arg<std::vector<std::string>, "paths">, Opt<std::string, "baseDir">, Opt<bool, "recursive">>(),
    row<"unwatch", &unwatch, OnResource, State<Resources>, CallingLabel, Arg<ResourceId, "rid">>(),
});
constexpr CommandSet kFsCommands{kFsRows};

}  // namespace
}  // namespace fs_commands

// The state and the service share one object, so closing a window here also ends what the commands
// opened for it. A false answer stops the start-up, as the commands would otherwise work on
// another object than the service closes.
std::expected<void, std::string> FsService::initialize(App& app) {
  // The commands reach the resources as a managed state; the service keeps
  // its own handle for window events and the end of the run.
  if (!app.manage_shared(resources_)) return std::unexpected("the file resources are managed already");
  return {};
}

void FsService::on_window_event(Window& window, const WindowEvent& event) {
  // The label is the same key the commands store under through CallingLabel, so this reaches
  // everything the window opened.
  if (event.kind == WindowEventKind::Destroyed) resources_->close_window(window.label());
}

bool FsService::handle_call(std::string_view command, NativeCall& call) {
  // The call is given away with std::move although it came by reference, so nothing after this
  // line may rely on its contents.
  return run_command(fs_commands::kFsCommands.find(command), std::move(call));
}

}  // namespace fw
