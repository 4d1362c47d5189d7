/*
 * Tests which addresses the shell service may open, first through the bare check and then through
 * whole calls to a headless application. The calls find a fake `xdg-open` through PATH, which
 * writes its arguments to a file that the test reads back. PATH belongs to the whole process, so
 * each change is undone afterwards.
 */
#include "framework/services/shell_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "headless_app.hpp"
#include "support/files.hpp"

namespace {

using fw::Json;
using testing_support::HeadlessApp;
using testing_support::TempFolder;

// The rule as the regular expression it is, to check the matcher against.
bool rule(const std::string& address) {
  static const std::regex expression(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  // A search need not reach the end of the address: `.+` stops at a line break and whatever
  // follows goes unexamined.
  return std::regex_search(address, expression);
}

TEST(ShellOpen, AddressesFollowTheRuleAndHoldNoControlCharacter) {
  struct Case {
    std::string address;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://orlenta-pos.com/help", true},
      {"http://localhost:8000/", true},
      {"https://ab", true},
      {"mailto:shop@example.com", true},
      {"tel:+41441234567", false},  // "+" is no word character
      {"tel:0441234567", true},
      {"https://", false},
      {"https://a", false},  // nothing after the host word
      {"https://-a.example", false},
      {"HTTPS://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"", false},
      {"https://example.com/a\nb", false},
      {"https://example.com/\r", false},
      {"https://example.com/\ta", false},
      {"https://example.com/\x7f", false},
      {"https://xn--bcher-kva.example/ü", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(fw::shell_open_allowed(c.address), c.allowed);
    // Where `char` is signed, the bytes of "ü" are negative, and without `ch >= 0` they would
    // count as control characters. Addresses with control characters are not compared with the
    // expression, which may accept what the service refuses.
    bool has_control = std::ranges::any_of(c.address, [](char ch) { return ch >= 0 && (ch < 0x20 || ch == 0x7f); });
    if (!has_control) {
      EXPECT_EQ(rule(c.address), c.allowed);
    }
  }
  // The expression alone would let a second line ride along.
  EXPECT_TRUE(rule("https://example.com/\nfile:///etc/passwd"));
  EXPECT_FALSE(fw::shell_open_allowed("https://example.com/\nfile:///etc/passwd"));
}

// A fake desktop opener first on PATH, recording its arguments.
class FakeOpener {
 public:
  FakeOpener() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::ofstream script(folder_.path() / "xdg-open");
    // `printf` repeats its format for each argument, giving one line apiece, and `>>` lets several
    // openers add to the same record.
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record().string() << "'\n";
    // Closed before use, so that the text is on disk and the system does not refuse to run a file
    // still open for writing.
    script.close();
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(folder_.path() / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (folder_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeOpener() { ::setenv("PATH", old_path_.c_str(), 1); }
  std::filesystem::path record() const { return folder_.path() / "opened"; }
  // The lines recorded so far, waiting a while for `count` of them.
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    // Up to 500 tries 10 ms apart, about 5 seconds; after that the lines found so far are
    // returned, so a shortfall shows in the caller's comparison.
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::ifstream in(record());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

 private:
  TempFolder folder_;
  std::string old_path_;
};

TEST(ShellOpen, HandsAllowedAddressesToTheOpenerAndRefusesTheRest) {
  // Made before the application, so that PATH already leads to the fake and no real desktop opener
  // starts.
  FakeOpener opener;
  fw::Builder builder;
  builder.service(std::make_unique<fw::ShellService>());
  HeadlessApp running(std::move(builder));

  fw::Reply opened = running.call("main", "plugin:shell|open", {{"path", "https://orlenta-pos.com/help?a=1&b=2"}});
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(opened.json, "null");
  fw::Reply mail = running.call("main", "plugin:shell|open", {{"path", "mailto:shop@example.com"}});
  EXPECT_TRUE(mail.ok) << mail.json;

  for (std::string refused : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https://a\nb"}) {
    fw::Reply reply = running.call("main", "plugin:shell|open", {{"path", refused}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(Json::parse(reply.json),
              "the address `" + refused + "` is not opened: only mailto:, tel:, http:// and https:// addresses are");
  }
  // The two openers run side by side, so their lines may come in either order.
  auto lines = opener.opened(2);
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"https://orlenta-pos.com/help?a=1&b=2", "mailto:shop@example.com"}));
}

TEST(ShellOpen, AnOpenerThatCannotStartIsReported) {
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // With an empty folder as the whole of PATH, no `xdg-open` can be found.
  TempFolder empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  fw::Builder builder;
  builder.service(std::make_unique<fw::ShellService>());
  HeadlessApp running(std::move(builder));
  // PATH is put back right after the call, before the expectations, so that later tests get the
  // usual one.
  fw::Reply reply = running.call("main", "plugin:shell|open", {{"path", "https://example.com"}});
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(Json::parse(reply.json),
            "Could not open `https://example.com`: the desktop's opener (xdg-open) could not be started.");
}

}  // namespace
