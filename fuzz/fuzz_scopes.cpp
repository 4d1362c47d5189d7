// The scope readers of the HTTP client and the file service. The first byte
// picks the reader, the rest is the URL or the path.
//  - URL: what parses writes out as printable ASCII that parses back to the
//    same text; the scope decides the same on the text and on what it reads
//    as; and an admitted URL is one of the places the scope names.
//  - Path (below the data folder of a temporary home with links inside and
//    out): admitted exactly when the resolved path is the data folder, a
//    visible name directly in it, or below Downloads through visible names;
//    with the last name kept, a link is admitted by where it lies itself.
#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/core/path_scope.hpp"
#include "framework/core/url_scope.hpp"
#include "fuzz_check.hpp"
#include "support/json.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

const fw::UrlScope& url_scope() {
  static const fw::UrlScope scope = [] {
    fw::ScopeEntries entries;
    for (const char* url : {"http://localhost:8000/*", "http://127.0.0.1:8000/*", "https://api.example.com/*",
                            "https://api-stage.example.com/*", "http://*:47321/*"}) {
      entries.allow.push_back(support::Json{{"url", url}});
    }
    auto read = fw::read_url_scope(entries);
    fuzz::check(read.has_value(), "the URL scope reads");
    return *read;
  }();
  return scope;
}

bool in_scope_by_hand(const fw::Url& url) {
  const bool loopback = url.host == "localhost" || url.host == "127.0.0.1";
  const bool backend = url.host == "api.example.com" || url.host == "api-stage.example.com";
  return (url.scheme == "http" && loopback && url.port == 8000) || (url.scheme == "http" && url.port == 47321) ||
         (url.scheme == "https" && backend && !url.port);
}

void check_url(std::string_view text) {
  auto url = fw::parse_url(text);
  auto checked = fw::check_url_scope(url_scope(), text);
  if (!url) {
    fuzz::check(!checked, "a URL that does not parse is refused");
    return;
  }
  const std::string href = url->href();
  for (char c : href) fuzz::check(c > 0x20 && c < 0x7F, "the written URL is printable ASCII");
  auto again = fw::parse_url(href);
  fuzz::check(again && again->href() == href, "the written URL reads back to itself");
  fuzz::check(checked.has_value() == fw::check_url_scope(url_scope(), href).has_value(),
              "the scope decides the same on the text and on what it reads as");
  fuzz::check(checked.has_value() == in_scope_by_hand(*url), "admitted exactly where the scope points");
  if (checked) fuzz::check(checked->href() == href, "the check hands back the URL it read");
}

struct Folders {
  fs::path home, data, downloads;
  fw::PathScope scope;
};

// Removed at a normal end; the fuzzer may end the process without running
// exit handlers, so scripts/fuzz points $TMPDIR at a folder it removes.
const fs::path& temp_folder() {
  static const testing_support::TempFolder made("orlenta-fuzz");
  return made.path();
}

const Folders& folders() {
  static const Folders made = [] {
    Folders f;
    f.home = temp_folder() / "home";
    fs::create_directories(f.home / ".local/share/id/sub");
    fs::create_directories(f.home / "Downloads/a/.b");
    fs::create_directories(temp_folder() / "outside");
    std::error_code ignored;
    fs::create_directory_symlink(temp_folder() / "outside", f.home / ".local/share/id/out", ignored);
    fs::create_directory_symlink("..", f.home / ".local/share/id/up", ignored);
    fs::create_directory_symlink("../../../Downloads", f.home / ".local/share/id/dl", ignored);
    fs::create_symlink("loop", f.home / ".local/share/id/loop", ignored);
    std::ofstream(f.home / ".local/share/id/orders.json") << "{}";
    ::setenv("HOME", f.home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    fw::ScopeEntries entries;
    for (const char* path : {"$APPDATA", "$APPDATA/*", "$DOWNLOAD/**"})
      entries.allow.push_back(support::Json{{"path", path}});
    auto read = fw::read_path_scope(entries, fw::PathResolver("id"));
    fuzz::check(read && read->allow.size() == 3, "the path scope reads");
    f.scope = *read;
    f.data = fs::canonical(f.home / ".local/share/id");
    f.downloads = fs::canonical(f.home / "Downloads");
    return f;
  }();
  return made;
}

bool visible_below(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..") return false;
  for (const auto& name : relative) {
    if (name == "." || name.empty()) continue;
    if (name.string().starts_with('.')) return false;
  }
  return true;
}

// A trailing "/" names the same folder.
fs::path named(const fs::path& path) { return path.has_filename() ? path : path.parent_path(); }

// The places the scope admits: the data folder, a visible name directly in
// it, or a visible path below Downloads.
bool in_scope_by_hand(const Folders& f, const fs::path& real) {
  const fs::path place = named(real);
  return place == f.data || (place.parent_path() == f.data && !place.filename().string().starts_with('.')) ||
         visible_below(place, f.downloads);
}

void check_path(std::string_view text) {
  const Folders& f = folders();
  const fs::path path = f.data / fs::path(std::string(text));
  auto checked = fw::check_path_scope(f.scope, path);
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  const bool resolvable = !error;
  const bool expected = text.find('\0') == std::string_view::npos && !error && in_scope_by_hand(f, real);
  fuzz::check(checked.has_value() == expected, "admitted exactly in the data folder and below Downloads");
  if (checked) fuzz::check(*checked == real, "the check hands back the resolved path");

  // Keeping the last name: the link itself is where the scope must point.
  auto kept = fw::check_path_scope(f.scope, path, fw::LastName::Keep);
  if (!kept) return;
  fuzz::check(text.find('\0') == std::string_view::npos, "a path with a NUL is refused");
  fuzz::check(fs::weakly_canonical(kept->parent_path(), error) == kept->parent_path(),
              "the folder of a kept name holds no link");
  fuzz::check(in_scope_by_hand(f, *kept), "a kept name is admitted only where the scope points");
  // A name the system refuses (too long, say) is still admitted by its place;
  // the file call itself fails then.
  std::error_code link_error;
  const fs::file_type type = fs::symlink_status(*kept, link_error).type();
  const bool no_link = type == fs::file_type::not_found || (!link_error && type != fs::file_type::symlink);
  if (resolvable && no_link) {
    fuzz::check(checked && named(*checked) == named(*kept),
                "without a link at the end, keeping the last name changes nothing");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_url(text);
  } else {
    check_path(text);
  }
  return 0;
}
