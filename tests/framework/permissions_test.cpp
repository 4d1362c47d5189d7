/*
 * Checks who may run a command, from matching single labels up to reading the scopes of the
 * admitting entries. check_command_access picks the stored entries that fit a window, web view and
 * origin; admit_call builds on the same tables, adding the error text and the rule for app
 * commands; read_scopes then turns the scope numbers of such entries into parsed values and caches
 * them. The tests fill the tables by hand with entry() and remote_entry().
 */
#include "framework/core/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fw::CallOrigin;
using fw::GlobPattern;
using fw::ResolvedCommand;

TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A star matches any run of characters, even none, and "?" exactly one. For "a*b*c" on "abcbc"
  // the first "c" comes too early, as text is left over; the second star has to take "cb" so that
  // the last "c" ends the label. A "]" right after the opening bracket and a "-" at the end of a
  // class stand for themselves.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"*", "", true},
      {"*", "customer-display", true},
      {"customer-*", "customer-display", true},
      {"customer-*", "customer", false},
      {"*-display", "customer-display", true},
      {"c*t*r-d*y", "customer-display", true},
      {"c*x*", "customer-display", false},
      {"win?", "win1", true},
      {"win?", "win", false},
      {"win?", "win12", false},
      {"win?", "winé", true},  // one character, two bytes
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winx", false},
      {"win[!0-9]", "winx", true},
      {"win[!0-9]", "win7", false},
      {"[]]x", "]x", true},
      {"[a-]", "-", true},
      {"**a", "bba", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "abcbd", false},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

// "[]" is unclosed because a "]" in first place is a member of the class, not its end.
TEST(GlobPattern, RefusesUnclosedClassesAndReversedRanges) {
  for (const char* text : {"win[0-9", "[", "[!", "[]", "a[z-a]"}) {
    EXPECT_FALSE(GlobPattern::compile(text)) << text;
  }
}

// Builds an entry for local calls. Windows and web views are separate lists and a match in either
// admits, so an empty list simply adds nothing. Without a number the entry carries no scope.
ResolvedCommand entry(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                      std::optional<std::uint64_t> scope = std::nullopt) {
  auto compile = [](const std::vector<std::string>& texts) {
    std::vector<GlobPattern> patterns;
    // The result is used unchecked, so callers must pass only patterns that compile.
    for (const auto& text : texts) patterns.push_back(*GlobPattern::compile(text));
    return fw::GlobPatterns(std::move(patterns));
  };
  return ResolvedCommand{fw::LocalOrigin{}, compile(windows), compile(webviews), scope};
}

// Takes a local entry and replaces its origin. The URL pattern must parse, as its result is not
// checked either.
ResolvedCommand remote_entry(const char* url_pattern, std::vector<std::string> windows) {
  ResolvedCommand e = entry(std::move(windows));
  e.origin = fw::RemoteOrigin{*fw::UrlPattern::parse(url_pattern)};
  return e;
}

TEST(CommandAccess, KeepsTheAdmittingEntriesInStoredOrder) {
  fw::PermissionTables tables;
  // For a local call from "main" the first, second and fourth entries fit. The third wants another
  // label, and the fifth names the right window but is for remote pages.
  tables.allowed_commands["print_raw"] = {entry({"customer-display", "main"}), entry({"main"}, {}, 1),
                                          entry({"kitchen-*"}), entry({}, {"main"}, 2),
                                          remote_entry("https://shop.example/*", {"main"})};
  const auto local = CallOrigin::local();

  auto from_main = fw::check_command_access(tables, "print_raw", "main", "main", local);
  ASSERT_TRUE(from_main);
  // The comparison covers order and scope numbers, so a reordered or merged list would fail.
  EXPECT_EQ(*from_main, (std::vector<ResolvedCommand>{entry({"customer-display", "main"}), entry({"main"}, {}, 1),
                                                      entry({}, {"main"}, 2)}));
  auto from_display = fw::check_command_access(tables, "print_raw", "customer-display", "customer-display", local);
  ASSERT_TRUE(from_display);
  EXPECT_EQ(*from_display, (std::vector<ResolvedCommand>{entry({"customer-display", "main"})}));
  // A web-view pattern admits on its own, whatever the window.
  auto by_webview = fw::check_command_access(tables, "print_raw", "other", "main", local);
  ASSERT_TRUE(by_webview);
  EXPECT_EQ(*by_webview, (std::vector<ResolvedCommand>{entry({}, {"main"}, 2)}));
  EXPECT_TRUE(fw::check_command_access(tables, "print_raw", "kitchen-2", "kitchen-2", local));

  EXPECT_FALSE(fw::check_command_access(tables, "print_raw", "Main", "Main", local));
  // Command names are compared exactly: an unlisted name is refused, and so is a listed one with a
  // trailing blank.
  EXPECT_FALSE(fw::check_command_access(tables, "print_pdf", "main", "main", local));
  EXPECT_FALSE(fw::check_command_access(tables, "print_raw ", "main", "main", local));
}

TEST(CommandAccess, OriginsMatchOnlyTheirKind) {
  fw::PermissionTables tables;
  tables.allowed_commands["machine_id"] = {entry({"main"}), remote_entry("https://shop.example/*", {"main"})};
  tables.allowed_commands["local_only"] = {entry({"main"})};

  // A remote page never matches a Local entry; its URL must match a Remote one.
  auto remote = fw::check_command_access(tables, "machine_id", "main", "main",
                                         CallOrigin::remote("https://SHOP.example/till?x=1"));
  ASSERT_TRUE(remote);
  EXPECT_EQ(*remote, (std::vector<ResolvedCommand>{remote_entry("https://shop.example/*", {"main"})}));
  // Each differs in one part: the host, the scheme or the port. In the fourth the text before "@"
  // is user information, so the host is evil.example; the last is no URL at all.
  for (const char* url : {"https://other.example/", "http://shop.example/", "https://shop.example:8443/",
                          "https://shop.example@evil.example/", "not a url"}) {
    EXPECT_FALSE(fw::check_command_access(tables, "machine_id", "main", "main", CallOrigin::remote(url))) << url;
  }
  EXPECT_FALSE(
      fw::check_command_access(tables, "local_only", "main", "main", CallOrigin::remote("https://shop.example/")));
  // A call the backend did not mark local is remote.
  EXPECT_FALSE(fw::check_command_access(tables, "local_only", "main", "main", CallOrigin()));
}

// The denied entry names the window "kitchen", yet the remote call from "main" is refused: for a
// denial only the origin counts, not the window. The local call passes because the denied entry is
// a remote one.
TEST(CommandAccess, ADeniedEntryOfTheCallsOriginRefuses) {
  fw::PermissionTables tables;
  tables.allowed_commands["machine_id"] = {entry({"main"}), remote_entry("https://shop.example/*", {"main"})};
  tables.denied_commands["machine_id"] = {remote_entry("https://shop.example/*", {"kitchen"})};
  EXPECT_TRUE(fw::check_command_access(tables, "machine_id", "main", "main", CallOrigin::local()));
  EXPECT_FALSE(
      fw::check_command_access(tables, "machine_id", "main", "main", CallOrigin::remote("https://shop.example/")));
}

// The first half runs with the tables as they are by default, where an app command needs an entry
// like any other. With the check switched off, only names without the "plugin:" prefix pass
// untested.
TEST(CommandAccess, AppCommandsPassUntestedOnlyWhenTheTablesSaySo) {
  fw::PermissionTables tables;
  tables.allowed_commands["machine_id"] = {entry({"main"})};
  tables.allowed_commands["plugin:os|arch"] = {entry({"main"})};
  const auto local = CallOrigin::local();

  auto admitted = fw::admit_call(tables, "machine_id", "main", "main", local);
  ASSERT_TRUE(admitted);
  // The outer star opens the result and the inner one the optional list of entries.
  EXPECT_EQ(**admitted, (std::vector<ResolvedCommand>{entry({"main"})}));
  EXPECT_EQ(fw::admit_call(tables, "unknown_name", "main", "main", local).error(),
            "Command unknown_name not allowed by ACL");
  EXPECT_EQ(fw::admit_call(tables, "machine_id", "other", "other", local).error(),
            "Command machine_id not allowed by ACL");

  tables.checks_app_commands = false;
  auto untested = fw::admit_call(tables, "unknown_name", "main", "main", local);
  ASSERT_TRUE(untested);
  // An empty optional means admitted without a test, which a caller can tell apart from a list of
  // admitting entries.
  EXPECT_FALSE(untested->has_value());
  EXPECT_EQ(fw::admit_call(tables, "plugin:os|hostname", "main", "main", local).error(),
            "Command plugin:os|hostname not allowed by ACL");
  EXPECT_TRUE(fw::admit_call(tables, "plugin:os|arch", "main", "main", local));
}

// The parsed form in these tests keeps just the number of allow entries. The scopes get different
// counts, so a mix-up shows: 1 for scope 1, 2 for scope 2 and 3 for the global one.
struct Counted {
  std::size_t entries;
};

TEST(ScopeReading, EachScopeIsParsedOnceAndServedFromItsCache) {
  fw::PermissionTables tables;
  tables.command_scopes[1] = fw::CommandScope{{support::Json("a")}, {}};
  tables.command_scopes[2] = fw::CommandScope{{support::Json("b"), support::Json("c")}, {}};
  tables.command_scope_caches[1];
  tables.command_scope_caches[2];
  tables.global_scopes["svc"] = fw::GlobalScope{{support::Json("g"), support::Json("h"), support::Json("i")}, {}};
  int reads = 0;
  // Counts its runs, which is how the test sees whether a value was parsed again or came from a
  // cache.
  fw::ScopeReader<Counted> read = [&reads](const fw::ScopeEntries& scope) -> std::expected<Counted, std::string> {
    ++reads;
    return Counted{scope.allow.size()};
  };
  // The middle entry has no scope and adds nothing to the result, so two values come back. They
  // follow the order of the entries, scope 2 before scope 1, not the order of the numbers.
  const std::vector<ResolvedCommand> entries = {entry({"main"}, {}, 2), entry({"main"}), entry({"main"}, {}, 1)};
  for (int round = 0; round < 3; ++round) {
    auto scopes = tables.read_scopes<Counted>("svc", entries, read);
    ASSERT_TRUE(scopes);
    ASSERT_EQ(scopes->command.size(), 2u);
    EXPECT_EQ(scopes->command[0]->entries, 2u);
    EXPECT_EQ(scopes->command[1]->entries, 1u);
    ASSERT_TRUE(scopes->global);
    EXPECT_EQ(scopes->global->entries, 3u);
  }
  // The first round parses scope 2, scope 1 and the global scope; the other two rounds parse
  // nothing. Without the caches the count would be 9.
  EXPECT_EQ(reads, 3);
  EXPECT_FALSE(tables.global_scope_cache.empty());

  // A name without a global scope is no error; the global value is just null.
  auto other = tables.read_scopes<Counted>("other", {}, read);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->global);

  // A scope number that is not in the tables fails the whole read. Skipping it would hide from the
  // caller that an entry's limits are missing.
  const std::vector<ResolvedCommand> missing = {entry({"main"}, {}, 9)};
  EXPECT_EQ(tables.read_scopes<Counted>("svc", missing, read).error(), "the scope 9 does not exist");
}

TEST(ScopeReading, AReaderErrorReachesTheCallerAndIsNotCached) {
  fw::PermissionTables tables;
  tables.global_scopes["svc"] = fw::GlobalScope{{support::Json(1)}, {}};
  int reads = 0;
  fw::ScopeReader<Counted> read = [&reads](const fw::ScopeEntries&) -> std::expected<Counted, std::string> {
    ++reads;
    return std::unexpected("bad entry");
  };
  EXPECT_EQ(tables.read_scopes<Counted>("svc", {}, read).error(), "bad entry");
  EXPECT_EQ(tables.read_scopes<Counted>("svc", {}, read).error(), "bad entry");
  // Both calls ran the reader. A remembered failure would have left the count at 1 and the cache
  // filled.
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(tables.global_scope_cache.empty());
}

}  // namespace
