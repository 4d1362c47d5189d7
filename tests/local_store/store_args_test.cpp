#include "local_store/store_args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace local_store {
namespace {

using support::Json;

// A statement with its parameters as SQL values, however it was read.
using Plain = std::vector<std::pair<std::string, std::vector<SqlValue>>>;

Plain plain(const TextStatements& read) {
  Plain out;
  std::size_t begin = 0;
  for (const auto& entry : read.statements) {
    out.emplace_back(std::string(entry.sql),
                     std::vector<SqlValue>(read.params.begin() + static_cast<std::ptrdiff_t>(begin),
                                           read.params.begin() + static_cast<std::ptrdiff_t>(entry.params_end)));
    begin = entry.params_end;
  }
  return out;
}

// The statements as the strict readers read them from the body's value;
// nothing when they refuse them or a parameter is refused.
std::optional<Plain> plain(const std::vector<Statement>& statements) {
  Plain out;
  for (const Statement& statement : statements) {
    SqlValues values;
    if (!append_sql_params(statement.params, values)) return std::nullopt;
    out.emplace_back(std::string(statement.sql), std::vector<SqlValue>(values.begin(), values.end()));
  }
  return out;
}

// The call as a bridge that builds the value hands it over.
fw::NativeCall call_with_value(std::string_view args) {
  fw::NativeCall call;
  call.command = "local_store_x";
  auto parsed = support::parse_json_noting_repeats(args).value();
  call.body = std::move(parsed.value);
  call.repeated_keys = std::move(parsed.repeated);
  return call;
}

struct Case {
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

TEST(StoreArgs, ABatchReadFromTheTextIsTheOneTheValueGives) {
  for (const Case& c : kBatches) {
    SCOPED_TRACE(c.args);
    auto read = BatchArgs::from_args_text(c.args);
    ASSERT_EQ(read.has_value(), c.read_from_text);
    if (!read) continue;
    fw::NativeCall call = call_with_value(c.args);
    auto from_value = BatchArgs::from_args(call);
    ASSERT_TRUE(from_value) << from_value.error();
    auto expected = plain(std::get<std::vector<Statement>>(from_value->statements));
    ASSERT_TRUE(expected);
    // Moved, as the binding moves it to the command.
    BatchArgs moved = std::move(*read);
    EXPECT_EQ(plain(std::get<TextStatements>(moved.statements)), *expected);
  }
}

TEST(StoreArgs, AQueryReadFromTheTextIsTheOneTheValueGives) {
  for (const Case& c : kQueries) {
    SCOPED_TRACE(c.args);
    auto read = QueryArgs::from_args_text(c.args);
    ASSERT_EQ(read.has_value(), c.read_from_text);
    if (!read) continue;
    fw::NativeCall call = call_with_value(c.args);
    auto from_value = QueryArgs::from_args(call);
    ASSERT_TRUE(from_value) << from_value.error();
    auto expected = plain(std::vector<Statement>{std::get<Statement>(from_value->statement)});
    ASSERT_TRUE(expected);
    QueryArgs moved = std::move(*read);
    const auto& text = std::get<TextStatements>(moved.statement);
    ASSERT_EQ(text.statements.size(), 1u);
    EXPECT_EQ(plain(text), *expected);
  }
}

}  // namespace
}  // namespace local_store
