/*
 * Checks that reading a command's arguments straight from their JSON text gives the same
 * statements as parsing that text into a value and handing it to the strict readers. Two tables
 * hold argument texts, each marked with whether the text reader takes or declines it. One template
 * walks a table, reads a taken text both ways and compares the results in a plain form. A declined
 * text is checked for nothing but the refusal.
 */
#include "local_store/store_args.hpp"

#include <gtest/gtest.h>

#include <span>
#include <type_traits>
#include <utility>

#include "app/store_inputs.hpp"
#include "plain_statements.hpp"

namespace local_store {
namespace {

using testing::plain;
using testing::statements_of;

// The call as a bridge that builds the value hands it over.
fw::NativeCall call_with_value(std::string_view args) {
  fw::NativeCall call;
  call.command = "local_store_x";
  auto parsed = support::parse_json_noting_repeats(args).value();
  call.body = std::move(parsed.value);
  // The repeated keys travel beside the value because a parsed object keeps one entry per key, so
  // the value alone could not show that a key stood twice.
  call.repeated_keys = std::move(parsed.repeated);
  return call;
}

struct Case {
  // A view is enough, since the tables below are built from string literals, which last for the
  // whole run.
  std::string_view args;
  bool read_from_text;  // or else declined, for the strict readers
};

// Escapes, characters beyond ASCII, the integer range's ends and white space
// read from the text as from the value.
const Case kBatches[] = {
    {R"j({"statements":[]})j", true},
    {R"j({"statements":[{"sql":"SELECT 1"}]})j", true},
    {R"j({"statements":[{"sql":"INSERT INTO t VALUES (?,?,?)","params":["a",-5,null]},)j"
     R"j({"params":[9223372036854775807,-9223372036854775808,0],"sql":"X"}]})j",
     true},
    {R"j({"statements":[{"sql":"SELECT\n1 -- \"q\"","params":["\u00e9\ud83d\ude00","tab\there","\\",""]}]})j", true},
    {R"j({"statements":[{"sql":"SELECT 'é'","params":["日本","\/"]},{"sql":"\t"}]})j", true},
    {" { \"statements\" : [ { \"sql\" : \"S\" , \"params\" : [ 1 , 2 ] } , {\"sql\":\"T\",\"params\":[]} ] } ", true},
    {R"j({"statements":[["SELECT 1"]]})j", false},
    {R"j({"statements":[{"sql":"S","extra":1}]})j", false},
    {R"j({"statements":[{"sql":"S","sql":"T"}]})j", false},
    {R"j({"statements":[{"sql":"S","params":[],"params":[1]}]})j", false},
    {R"j({"statements":[],"other":1})j", false},
    {R"j({"statements":[],"statements":[]})j", false},
    {R"j({"statements":[{"sql":"S","params":[1.5]}]})j", false},
    {R"j({"statements":[{"sql":"S","params":[1e2]}]})j", false},
    {R"j({"statements":[{"sql":"S","params":[true]}]})j", false},
    {R"j({"statements":[{"sql":"S","params":[9223372036854775808]}]})j", false},
    {R"j({"statements":[{"sql":"S","params":[[1]]}]})j", false},
    {R"j({"statements":[{"sql":"S","params":[{}]}]})j", false},
    {R"j({"statements":[{"sql":"S","params":null}]})j", false},
    {R"j({"statements":[{"sql":1}]})j", false},
    {R"j({"statements":[{"params":[]}]})j", false},
    {R"j({"statements":{}})j", false},
    {R"j({"statements":null})j", false},
    {"{}", false},
    {"null", false},
    {"[]", false},
};

// A query needs both keys, in either order: a text without "params" is declined here, while a
// statement of a batch may leave them out.
const Case kQueries[] = {
    {R"j({"sql":"SELECT ?","params":[]})j", true},
    {R"j({"params":["a\"b",7,null,"\u00e9"],"sql":"SELECT\r\n?"})j", true},
    {R"j({"sql":"SELECT 1"})j", false},
    {R"j({"params":[]})j", false},
    {R"j({"sql":"S","params":[],"x":0})j", false},
    {R"j({"sql":"S","sql":"S","params":[]})j", false},
    {R"j({"sql":"S","params":null})j", false},
    {R"j({"sql":"S","params":[0.5]})j", false},
    {R"j({"sql":["S"],"params":[]})j", false},
    {R"j({"statements":[]})j", false},
};

// Each case read from the text is read as the strict readers read its value.
template <class Args, class Input>
void expect_read_as_from_the_value(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto read = Args::from_args_text(c.args);
    // A failed ASSERT returns from this function, so the first mismatch leaves the rest of the
    // table unread.
    ASSERT_EQ(read.has_value(), c.read_from_text);
    if (!read) continue;
    fw::NativeCall call = call_with_value(c.args);
    auto from_value = Input::take(call);
    ASSERT_TRUE(from_value) << from_value.error();
    auto expected = plain(statements_of(*from_value));
    ASSERT_TRUE(expected);
    // Moved, as the binding moves it to the command.
    Args moved = std::move(*read);
    // A query's arguments carry one statement, so exactly one entry has to be there after the
    // move.
    if constexpr (std::is_same_v<Args, QueryArgs>) {
      ASSERT_EQ(statements_of(moved).entries.size(), 1u);
    }
    // The comparison uses the moved arguments, so it also covers anything the statements refer to
    // inside the object that holds them.
    EXPECT_EQ(plain(statements_of(moved)), *expected);
  }
}

TEST(StoreArgs, ABatchReadFromTheTextIsTheOneTheValueGives) {
  expect_read_as_from_the_value<BatchArgs, app::BatchInput>(kBatches);
}

TEST(StoreArgs, AQueryReadFromTheTextIsTheOneTheValueGives) {
  expect_read_as_from_the_value<QueryArgs, app::QueryInput>(kQueries);
}

}  // namespace
}  // namespace local_store
