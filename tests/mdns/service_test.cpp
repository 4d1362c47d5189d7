/*
 * Checks the text rules for service names on tables of cases, with no network: looking up TXT
 * values, escaping an instance name and joining it to its type, and splitting a type from its
 * domain. Each failure prints the input of its row.
 */
#include "mdns/service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mdns {
namespace {

TEST(TxtValue, KeysMatchWithoutCaseAndOddValuesReadAsEmpty) {
  // The key b is there twice, and the first one wins. A value that is not UTF-8 reads as empty.
  const std::vector<TxtProperty> txt{
      {"b", std::string("0123456789abcdef")}, {"Flag", std::nullopt},
      {"bad", std::string("\xff\xfe")},       {"empty", std::string()},
      {"b", std::string("second")},
  };
  struct Case {
    const char* key;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"b", "0123456789abcdef"}, Case{"B", "0123456789abcdef"}, Case{"flag", ""}, Case{"BAD", ""},
                        Case{"empty", ""}, Case{"h", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(txt_value(txt, c.key), c.expected) << c.key;
  }
}

TEST(EscapeLabel, EscapesDotsBackslashesSpacesAndControlsButNotUtf8) {
  struct Case {
    std::string label;
    std::string escaped;
  };
  // Escapes are three decimal digits: a space is 32, so \032, and a tab is \009. The length 3
  // keeps the zero byte in the string. The split literals stop the hex escape from taking in the c
  // that follows.
  for (const Case& c :
       {Case{"Front Desk", "Front\\032Desk"}, Case{"A.B", "A\\.B"}, Case{"C\\D", "C\\\\D"},
        Case{std::string("x\0y", 3), "x\\000y"}, Case{"tab\there", "tab\\009here"}, Case{"del\x7f", "del\\127"},
        Case{"K\xc3\xbc"
             "che",
             "K\xc3\xbc"
             "che"},
        Case{"vureruru-hub", "vureruru-hub"}}) {
    EXPECT_EQ(escape_label(c.label), c.escaped) << c.label;
  }
  EXPECT_EQ(full_name("Front Desk", "_ipp._tcp.local."), "Front\\032Desk._ipp._tcp.local.");
}

TEST(SplitServiceType, TakesTwoUnderscoreLabelsThenTheDomain) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* type;
    Parts parts;
  };
  // The final dot is optional and dropped, and the domain may have several labels but must be
  // there.
  for (const Case& c :
       {Case{"_ipp._tcp.local.", Parts{{"_ipp._tcp", "local"}}},
        Case{"_pdl-datastream._tcp.local", Parts{{"_pdl-datastream._tcp", "local"}}},
        Case{"_vureruru._tcp.example.org.", Parts{{"_vureruru._tcp", "example.org"}}}, Case{"_ipp._tcp.", std::nullopt},
        Case{"_ipp._tcp", std::nullopt}, Case{"ipp._tcp.local.", std::nullopt}, Case{"_ipp.tcp.local.", std::nullopt},
        Case{"_._tcp.local.", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(split_service_type(c.type), c.parts) << c.type;
  }
}

}  // namespace
}  // namespace mdns
