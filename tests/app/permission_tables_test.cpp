// The permission tables the build generates from config/permissions: the
// catalogue, the resolved grants of the two windows, and the HTTP and
// file-system scopes they carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <tuple>

#include "app/context.hpp"
#include "framework/core/path_scope.hpp"
#include "framework/core/url_scope.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using fw::CallOrigin;
using support::Json;

std::shared_ptr<fw::PermissionTables> tables() {
  auto context = app::build_context();
  if (!context.permissions) throw std::runtime_error("the context carries no permission tables");
  return context.permissions;
}

std::vector<std::string> strings(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(PermissionCatalogue, ManifestsPermissionsAndSets) {
  auto t = tables();
  const auto& catalogue = t->catalogue;
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : catalogue) keys.push_back(key);
  EXPECT_EQ(keys, strings({"__app-acl__", "autostart", "core",           "core:app",  "core:event",   "core:image",
                           "core:menu",   "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                           "dialog",      "fs",        "http",           "log",       "notification", "os",
                           "process",     "shell",     "store",          "updater",   "window-state"}));

  // Per manifest: default-set members (-1: no default set), permissions, sets.
  const std::map<std::string, std::tuple<int, std::size_t, std::size_t>> counts = {
      {"__app-acl__", {-1, 62, 0}}, {"autostart", {3, 6, 0}},      {"core", {9, 0, 0}},
      {"core:app", {7, 28, 0}},     {"core:event", {4, 8, 0}},     {"core:image", {5, 10, 0}},
      {"core:menu", {22, 44, 0}},   {"core:path", {8, 16, 0}},     {"core:resources", {1, 2, 0}},
      {"core:tray", {11, 22, 0}},   {"core:webview", {4, 36, 0}},  {"core:window", {26, 152, 0}},
      {"dialog", {3, 10, 0}},       {"fs", {3, 140, 151}},         {"http", {5, 10, 0}},
      {"log", {1, 2, 0}},           {"notification", {16, 32, 0}}, {"os", {7, 16, 0}},
      {"process", {2, 4, 0}},       {"shell", {1, 10, 0}},         {"store", {14, 28, 0}},
      {"updater", {4, 8, 0}},       {"window-state", {3, 6, 0}},
  };
  std::size_t permissions = 0, sets = 0, scoped = 0, scope_entries = 0;
  for (const auto& [key, manifest] : catalogue) {
    const auto& [members, permission_count, set_count] = counts.at(key);
    EXPECT_EQ(manifest.default_set ? static_cast<int>(manifest.default_set->permissions.size()) : -1, members) << key;
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      // Other than in `core` and `fs` (checked below) every member is an
      // allow permission of the manifest itself.
      for (const auto& member : manifest.default_set->permissions) {
        if (key == "core" || key == "fs") continue;
        EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member)) << key << " " << member;
      }
    }
    EXPECT_EQ(manifest.permissions.size(), permission_count) << key;
    EXPECT_EQ(manifest.permission_sets.size(), set_count) << key;
    EXPECT_FALSE(manifest.scope_schema);
    for (const auto& [identifier, p] : manifest.permissions) {
      EXPECT_EQ(identifier, p.identifier);
      EXPECT_FALSE(p.description || p.scope_denied || p.platforms || p.version) << key << " " << identifier;
      if (p.scope_allowed) {
        ++scoped;
        scope_entries += p.scope_allowed->size();
      }
    }
    for (const auto& [identifier, set] : manifest.permission_sets) EXPECT_EQ(identifier, set.identifier);
    permissions += manifest.permissions.size();
    sets += manifest.permission_sets.size();
  }
  EXPECT_EQ(permissions, 652u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(scoped, 75u);
  EXPECT_EQ(scope_entries, 145u);
}

TEST(PermissionCatalogue, RulesAndTheirExceptions) {
  auto t = tables();
  const auto& c = t->catalogue;
  auto permission = [&](const char* manifest, const char* id) -> const fw::Permission& {
    return c.at(manifest).permissions.at(id);
  };
  auto position = [&](const char* manifest, const char* id) {
    const auto& map = c.at(manifest).permissions;
    return std::distance(map.begin(), map.find(id));
  };

  // "-" sorts before the letters.
  EXPECT_LT(position("__app-acl__", "allow-print-pdf"), position("__app-acl__", "allow-print-raw"));
  EXPECT_LT(position("__app-acl__", "allow-print-raw"), position("__app-acl__", "allow-printer-status"));
  EXPECT_LT(position("__app-acl__", "allow-printer-status"), position("__app-acl__", "allow-printers-list"));
  EXPECT_EQ(permission("__app-acl__", "allow-print-raw").commands_allowed, strings({"print_raw"}));
  EXPECT_EQ(permission("__app-acl__", "deny-print-raw").commands_denied, strings({"print_raw"}));
  EXPECT_TRUE(permission("__app-acl__", "deny-print-raw").commands_allowed.empty());

  // In the manifests of the application and the framework core, and in
  // those of start at login and the dialogs, every permission names exactly
  // one command, in exactly one of its lists.
  for (const char* key : {"__app-acl__", "autostart", "core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview", "core:window", "dialog"}) {
    for (const auto& [identifier, p] : c.at(key).permissions) {
      EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << key << " " << identifier;
      EXPECT_EQ(p.commands_allowed.empty(), identifier.starts_with("deny-")) << key << " " << identifier;
    }
  }
  EXPECT_TRUE(c.at("core").permissions.empty());
  EXPECT_EQ(c.at("core").default_set->permissions.front(), "core:path:default");
  EXPECT_EQ(c.at("core").default_set->permissions.back(), "core:tray:default");

  // The dialog's ask and confirm stand for its message command.
  EXPECT_EQ(permission("dialog", "allow-ask").commands_allowed, strings({"message"}));
  EXPECT_EQ(permission("dialog", "allow-confirm").commands_allowed, strings({"message"}));
  EXPECT_EQ(permission("dialog", "deny-confirm").commands_denied, strings({"message"}));
  EXPECT_EQ(c.at("dialog").default_set->permissions, strings({"allow-message", "allow-save", "allow-open"}));

  EXPECT_EQ(c.at("os").default_set->permissions,
            strings({"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type",
                     "allow-platform", "allow-version"}));
  EXPECT_EQ(c.at("shell").default_set->permissions, strings({"allow-open"}));

  const auto& fs = c.at("fs");
  EXPECT_EQ(fs.default_set->permissions,
            strings({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  EXPECT_EQ(permission("fs", "allow-write-file").commands_allowed, strings({"write_file", "open", "write"}));
  EXPECT_EQ(permission("fs", "deny-write-file").commands_denied, strings({"write_file"}));
  EXPECT_EQ(permission("fs", "allow-read-text-file-lines").commands_allowed,
            strings({"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(permission("fs", "create-app-specific-dirs").commands_allowed, strings({"mkdir", "scope-app-index"}));
  for (const char* empty : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    const auto& p = permission("fs", empty);
    EXPECT_TRUE(p.commands_allowed.empty() && p.commands_denied.empty() && !p.scope_allowed) << empty;
  }
  EXPECT_EQ(fs.permission_sets.at("deny-default").permissions,
            strings({"deny-webview-data-linux", "deny-webview-data-windows"}));
  EXPECT_EQ(fs.permission_sets.at("allow-app-read").permissions, strings({"read-all", "scope-app"}));
  EXPECT_EQ(fs.permission_sets.at("allow-download-write-recursive").permissions,
            strings({"write-all", "scope-download-recursive"}));

  auto paths = [](const fw::Permission& p) {
    std::vector<std::string> out;
    for (const auto& entry : *p.scope_allowed) out.push_back(entry.at("path").get<std::string>());
    return out;
  };
  EXPECT_EQ(paths(permission("fs", "scope-app")),
            strings({"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*",
                     "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(paths(permission("fs", "scope-appcache-index")), strings({"$APPCACHE"}));
  EXPECT_EQ(paths(permission("fs", "scope-video-recursive")), strings({"$VIDEO", "$VIDEO/**"}));
  EXPECT_LT(position("fs", "scope-app-recursive"), position("fs", "scope-appcache"));
  EXPECT_EQ(fs.permissions.begin()->first, "allow-copy-file");
  EXPECT_EQ(fs.permissions.rbegin()->first, "write-files");
}

// Key, windows of its entries ("both" or "main"), number of entries.
struct Grant {
  const char* key;
  const char* windows;
  std::size_t entries;
};

TEST(PermissionGrants, TheResolvedTables) {
  auto t = tables();
  std::size_t entries = 0;
  std::map<std::string, std::size_t> keys_by_service;
  for (const auto& [key, list] : t->allowed_commands) {
    ASSERT_FALSE(list.empty()) << key;
    entries += list.size();
    std::string service = key.starts_with("plugin:") ? key.substr(7, key.find('|') - 7) : "";
    ++keys_by_service[service];
    const bool main_only = service == "autostart" || service == "updater";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& entry = list[i];
      EXPECT_TRUE(std::holds_alternative<fw::LocalOrigin>(entry.origin)) << key;
      EXPECT_TRUE(entry.webview_patterns.empty()) << key;
      std::vector<std::string> windows;
      for (const auto& p : entry.window_patterns) windows.push_back(p.text());
      EXPECT_EQ(windows, main_only ? strings({"main"}) : strings({"customer-display", "main"})) << key;
      const bool scoped = key == "plugin:http|fetch" && i == 1;
      EXPECT_EQ(entry.scope_id, scoped ? std::optional<std::uint64_t>(1) : std::nullopt) << key;
    }
  }
  EXPECT_EQ(t->allowed_commands.size(), 203u);
  EXPECT_EQ(entries, 289u);
  EXPECT_EQ(keys_by_service, (std::map<std::string, std::size_t>{
                                 {"", 31},      {"app", 7},   {"autostart", 3}, {"dialog", 3},    {"event", 4},
                                 {"fs", 26},    {"http", 5},  {"image", 5},     {"menu", 22},     {"notification", 16},
                                 {"os", 4},     {"path", 8},  {"process", 2},   {"resources", 1}, {"shell", 1},
                                 {"store", 14}, {"tray", 11}, {"updater", 4},   {"webview", 5},   {"window", 31}}));

  const Grant grants[] = {
      {"app_window_ready", "both", 1},
      {"print_raw", "both", 1},
      {"serial_write", "both", 1},
      {"plugin:app|framework_version", "both", 1},
      {"plugin:webview|print", "both", 1},
      {"plugin:window|set_fullscreen", "both", 1},
      {"plugin:window|internal_toggle_maximize", "both", 1},
      {"plugin:autostart|enable", "main", 1},
      {"plugin:dialog|message", "both", 3},
      {"plugin:dialog|open", "both", 2},
      {"plugin:fs|read_file", "both", 5},
      {"plugin:fs|mkdir", "both", 5},
      {"plugin:fs|open", "both", 4},
      {"plugin:fs|write", "both", 4},
      {"plugin:fs|scope-app-index", "both", 1},
      {"plugin:fs|scope-app-recursive", "both", 1},
      {"plugin:http|fetch", "both", 2},
      {"plugin:http|fetch_send", "both", 1},
      {"plugin:os|hostname", "both", 1},
      {"plugin:shell|open", "both", 1},
      {"plugin:store|get_store", "both", 1},
      {"plugin:updater|check", "main", 2},
      {"plugin:updater|download", "main", 1},
      {"plugin:updater|download_and_install", "main", 2},
  };
  for (const auto& g : grants) {
    ASSERT_TRUE(t->allowed_commands.contains(g.key)) << g.key;
    EXPECT_EQ(t->allowed_commands.at(g.key).size(), g.entries) << g.key;
    const auto local = CallOrigin::local();
    EXPECT_TRUE(fw::check_command_access(*t, g.key, "main", "main", local)) << g.key;
    EXPECT_EQ(fw::check_command_access(*t, g.key, "customer-display", "customer-display", local).has_value(),
              std::string(g.windows) == "both")
        << g.key;
  }
  for (const char* absent : {"plugin:log|log", "plugin:window-state|filename", "plugin:shell|execute", "plugin:fs|size",
                             "plugin:window|close", "plugin:window|hide", "plugin:os|locale",
                             "plugin:core:window|maximize", "plugin:dialog|ask"}) {
    EXPECT_FALSE(t->allowed_commands.contains(absent)) << absent;
  }

  EXPECT_TRUE(t->denied_commands.empty());
  ASSERT_EQ(t->command_scopes.size(), 1u);
  EXPECT_EQ(t->command_scopes.at(1).allow.size(), 5u);
  EXPECT_TRUE(t->command_scopes.at(1).deny.empty());
  ASSERT_EQ(t->global_scopes.size(), 1u);
  EXPECT_EQ(t->global_scopes.at("fs").allow.size(), 32u);
  ASSERT_EQ(t->command_scope_caches.size(), 1u);
  EXPECT_TRUE(t->command_scope_caches.at(1).empty());
  EXPECT_TRUE(t->global_scope_cache.empty());
  EXPECT_TRUE(t->checks_app_commands);
}

TEST(PermissionGrants, TheCheckOfOneCall) {
  auto t = tables();
  struct Case {
    const char* key;
    const char* window;
    bool local;
    const char* refusal;  // nullptr: admitted
  };
  const Case cases[] = {
      {"print_raw", "main", true, nullptr},
      {"print_raw", "customer-display", true, nullptr},
      {"plugin:autostart|enable", "main", true, nullptr},
      {"plugin:autostart|enable", "customer-display", true, "Command plugin:autostart|enable not allowed by ACL"},
      {"plugin:autostart|is_enabled", "customer-display", true,
       "Command plugin:autostart|is_enabled not allowed by ACL"},
      {"plugin:updater|install", "customer-display", true, "Command plugin:updater|install not allowed by ACL"},
      {"plugin:updater|install", "main", true, nullptr},
      {"plugin:log|log", "main", true, "Command plugin:log|log not allowed by ACL"},
      {"plugin:shell|execute", "main", true, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:shell|open", "customer-display", true, nullptr},
      {"print_label", "main", true, "Command print_label not allowed by ACL"},
      {"print_raw", "Main", true, "Command print_raw not allowed by ACL"},
      {"print_raw", "kitchen", true, "Command print_raw not allowed by ACL"},
      {"print_raw", "main", false, "Command print_raw not allowed by ACL"},
      {"plugin:http|fetch", "main", false, "Command plugin:http|fetch not allowed by ACL"},
  };
  for (const auto& c : cases) {
    const auto origin = c.local ? CallOrigin::local() : CallOrigin::remote("https://api.orlenta-pos.com/index.html");
    auto admitted = fw::admit_call(*t, c.key, c.window, c.window, origin);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(admitted) << c.key << " from " << c.window;
      ASSERT_TRUE(admitted->has_value());
      EXPECT_FALSE((*admitted)->empty());
    } else {
      ASSERT_FALSE(admitted) << c.key << " from " << c.window;
      EXPECT_EQ(admitted.error(), c.refusal);
    }
  }
}

TEST(PermissionScopes, TheHttpClientReachesTheFivePatternsOfItsScope) {
  auto t = tables();
  auto entries =
      fw::check_command_access(*t, "plugin:http|fetch", "customer-display", "customer-display", CallOrigin::local());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  auto scope = fw::url_scope_of_call(*t, *entries);
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(scope->allow.size(), 5u);
  EXPECT_FALSE(t->command_scope_caches.at(1).empty());

  struct Case {
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"http://localhost:8000/", true},
      {"http://localhost:8000/api/v1/orders?since=12&x=%20", true},
      {"http://127.0.0.1:8000/sync#now", true},
      {"http://LOCALHOST:8000/x", true},
      {"http://127.1:8000/x", true},
      {"http://192.168.1.40:47321/v1/ping", true},
      {"http://kitchen-hub.local:47321/v1/board", true},
      {"https://api.orlenta-pos.com/v2/shops", true},
      {"https://API.Orlenta-POS.com:443/v2/shops", true},
      {"https://api-stage.orlenta-pos.com/", true},
      {"https://api.orlenta-pos.com:8443/v2/shops", false},
      {"http://api.orlenta-pos.com/v2/shops", false},
      {"https://192.168.1.40:47321/v1/ping", false},
      {"http://192.168.1.40:47322/", false},
      {"http://127.0.0.1:8001/", false},
      {"http://localhost/", false},
      {"https://localhost:8000/", false},
      {"http://127.0.0.1:8000@evil.example/", false},
      {"http://localhost:8000@evil.example:80/", false},
      {"https://api.orlenta-pos.com.evil.example/", false},
      {"https://evil.example/?https://api.orlenta-pos.com/", false},
      {"ws://localhost:8000/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto checked = fw::check_url_scope(*scope, c.url);
    EXPECT_EQ(checked.has_value(), c.admitted) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error(), std::string("url not allowed on the configured scope: ") + c.url);
    }
  }
  // The first entry alone brings no scope: nothing is reachable through it.
  auto first_only = fw::url_scope_of_call(*t, std::span(entries->data(), 1));
  ASSERT_TRUE(first_only);
  EXPECT_FALSE(fw::check_url_scope(*first_only, "http://localhost:8000/"));
}

TEST(PermissionScopes, TheFileServiceReachesTheApplicationsFoldersDownloadsAndDocuments) {
  testing_support::TempFolder home;
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    ::unsetenv(name);
  }
  ::setenv("HOME", home.path().c_str(), 1);
  const fs::path& h = home.path();
  const fs::path data = h / ".local/share/com.orlenta.posapp";
  for (const fs::path& dir : {data / "store", h / "Downloads", h / "Documents", h / ".config/com.orlenta.posapp"}) {
    fs::create_directories(dir);
  }
  std::ofstream(h / "notes.txt") << "private";
  fs::create_symlink(h / "notes.txt", h / "Downloads/notes-link.txt");

  auto t = tables();
  auto entries = fw::check_command_access(*t, "plugin:fs|read_file", "main", "main", CallOrigin::local());
  ASSERT_TRUE(entries);
  fw::PathResolver paths("com.orlenta.posapp");
  auto scope = fw::path_scope_of_call(*t, *entries, paths);
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(scope->allow.size(), 32u);
  EXPECT_FALSE(t->global_scope_cache.empty());

  struct Case {
    fs::path path;
    bool admitted;
  };
  const Case cases[] = {
      {data / "orders.json", true},
      {data, true},
      {data / "store", true},
      {h / "Downloads/receipt.pdf", true},
      {h / "Documents/report.csv", true},
      {h / ".config/com.orlenta.posapp/settings.json", true},
      {h / ".cache/com.orlenta.posapp/x", true},
      {h / ".local/state/com.orlenta.posapp/logs/today.log", true},
      {h, false},
      {h / "notes.txt", false},
      {h / ".local/share", false},
      {data / "store/zivuruvo-records.sqlite3", false},
      {h / "Downloads/2024/receipt.pdf", false},
      {data / "../other-app/x", false},
      {h / "Downloads/../notes.txt", false},
      {h / "Downloads/notes-link.txt", false},
      {h / "Downloads/.cookies", false},
      {fs::path("/etc/passwd"), false},
  };
  for (const auto& c : cases) {
    auto checked = fw::check_path_scope(*scope, c.path);
    EXPECT_EQ(checked.has_value(), c.admitted) << c.path;
  }

  ::unsetenv("HOME");
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
