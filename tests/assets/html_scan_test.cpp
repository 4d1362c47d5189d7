/*
 * Checks the two scans that the packer makes over a page's HTML. One collects the text of inline
 * scripts, which is what gets hashed; the other puts a nonce placeholder on style elements. Both
 * have to tell real tags from text that only looks like them.
 */
#include "asset_packer/html_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using packer::inline_scripts;
using packer::with_style_nonces;
using Scripts = std::vector<std::string>;

TEST(InlineScripts, TextOfEveryScriptWithoutSource) {
  EXPECT_EQ(inline_scripts("<p>no scripts</p>"), Scripts{});
  // Tag names match in either case, and the text keeps its whitespace, since a hash covers the
  // exact bytes.
  EXPECT_EQ(inline_scripts("<script>a()</script><SCRIPT type=module>\n b() \n</Script >"),
            (Scripts{"a()", "\n b() \n"}));
  // A src attribute excludes the script even when it has text; an empty script without one still
  // counts, as an empty string.
  EXPECT_EQ(inline_scripts("<script src=\"/a.js\"></script><script SRC=x.js>ignored</script><script></script>"),
            Scripts{""});
  EXPECT_EQ(inline_scripts("<script data-src='x' async>c()</script>"), Scripts{"c()"});
}

TEST(InlineScripts, RawTextAndCommentsAreNotMarkup) {
  EXPECT_EQ(inline_scripts("<!-- <script>hidden()</script> --><script>if (a<b) x('<p>');</script>"),
            Scripts{"if (a<b) x('<p>');"});
  EXPECT_EQ(inline_scripts("<style>p::before{content:'<script>no()</script>'}</style>"), Scripts{});
  EXPECT_EQ(inline_scripts("<scripts>not a script</scripts>"), Scripts{});
  // A script that is never closed runs to the end of the input.
  EXPECT_EQ(inline_scripts("<script>unclosed()"), Scripts{"unclosed()"});
}

TEST(StyleNonces, EveryStyleElementCarriesThePlaceholder) {
  const std::string p = "__ORLENTA_STYLE_NONCE__";
  struct Case {
    std::string in;
    std::string out;
  };
  // A new attribute goes right after the tag name. An existing nonce has its value replaced inside
  // its own quoting, so there is never a second one. Comments and longer names such as stylesheet
  // stay as they are.
  const std::vector<Case> cases{
      {"<style>a{}</style>", "<style nonce=\"" + p + "\">a{}</style>"},
      {"<STYLE media=print>a{}</STYLE><style>b{}</style>",
       "<STYLE nonce=\"" + p + "\" media=print>a{}</STYLE><style nonce=\"" + p + "\">b{}</style>"},
      {"<style nonce=\"old\">a{}</style>", "<style nonce=\"" + p + "\">a{}</style>"},
      {"<style nonce=old>a{}</style>", "<style nonce=" + p + ">a{}</style>"},
      {"<style nonce>a{}</style>", "<style nonce=\"" + p + "\">a{}</style>"},
      {"<style nonce=''>a{}</style>", "<style nonce='" + p + "'>a{}</style>"},
      {"<!-- <style>x</style> --><stylesheet>", "<!-- <style>x</style> --><stylesheet>"},
      {"<link rel=stylesheet href=a.css><p style=\"x\">", "<link rel=stylesheet href=a.css><p style=\"x\">"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_style_nonces(c.in), c.out) << c.in;
}

}  // namespace
