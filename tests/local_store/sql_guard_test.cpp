/*
 * Tables of inputs are run through the checks that stand between a caller and the database:
 * validate_statement for the SQL text, json_param_to_sql_value for one parameter and
 * append_sql_params for a list. The first two tables share expect_outcome, which takes either the
 * admitted value or the exact refusal text. The messages are compared in full, so rewording one in
 * the code means changing it here as well.
 */
#include "local_store/sql_guard.hpp"

#include <gtest/gtest.h>

namespace local_store {
namespace {

using support::Json;

// The outcome is `admitted` when that is given, else the refusal `refusal`.
template <class T>
void expect_outcome(const std::expected<T, StoreError>& outcome, const std::optional<T>& admitted,
                    const std::string& refusal) {
  // A failed ASSERT leaves only this helper, so the caller's loop goes on with its other cases. It
  // also guards the next line, since neither the value nor the error may be read when the other
  // one is held.
  if (admitted) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(*outcome, *admitted);
  } else {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), (StoreError{StoreErrorCode::invalid, refusal}));
  }
}

// A row uses one of the last two fields: when kind is set, refusal is ignored and left empty.
struct GuardCase {
  std::string sql;
  std::optional<StatementKind> kind;  // admitted as
  std::string refusal;                // otherwise refused with this message
};

// The semicolon is looked for without regard to quotes, so SELECT ';' is refused as well. One at
// the very end is dropped first: "SELECT 1;" passes, but "SELECT 1;;" still has one left.
constexpr const char* kOneStatement = "one statement at a time: ';' is not allowed inside a statement";
// Quotes give no protection here either. The semicolon check comes first, so "SELECT 1; -- note"
// gets the other message, while this check comes before the keywords, as "DROP TABLE x --" shows.
constexpr const char* kComments = "comments are not allowed in a statement";

// Only the leading words decide, in either case. "CREATE UNIQUE INDEX" is admitted although it is
// incomplete SQL, and "SELECT* FROM t" is refused because its first word is not exactly SELECT.
TEST(ValidateStatement, AdmitsReadsAndWritesAndRefusesTheRest) {
  // A refusal quotes at most the first three words in capitals: "drop table orders where" becomes
  // DROP TABLE ORDERS. Only ASCII letters are raised, so the bytes of an accented letter stay as
  // they were. Wide and no-break spaces separate words like plain ones. The rows with a NUL give
  // their length, 23 and 9, because a string built from the literal alone would end at the NUL;
  // the longer one also shows that this check precedes the one for semicolons.
  const std::vector<GuardCase> cases = {
      {"SELECT 1", StatementKind::Read, ""},
      {"SELECT 1;", StatementKind::Read, ""},
      {"SELECT 1; \n\t", StatementKind::Read, ""},
      {"select * from t", StatementKind::Read, ""},
      {"\xC2\xA0SELECT 1", StatementKind::Read, ""},
      {"\xE2\x80\x83SELECT\xE3\x80\x80" "1\xE2\x80\xA8", StatementKind::Read, ""},
      {"SELECT\t1", StatementKind::Read, ""},
      {"Insert into t values (1)", StatementKind::Write, ""},
      {"UPDATE\nt SET a = 1", StatementKind::Write, ""},
      {"delete FROM t", StatementKind::Write, ""},
      {"CREATE TABLE t(a)", StatementKind::Write, ""},
      {"CREATE TABLE IF NOT EXISTS t(a)", StatementKind::Write, ""},
      {"create index i on t(a)", StatementKind::Write, ""},
      {"CREATE UNIQUE INDEX", StatementKind::Write, ""},
      {"ALTER TABLE t ADD", StatementKind::Write, ""},
      {"ALTER TABLE t ADD COLUMN c TEXT", StatementKind::Write, ""},
      {"INSERT INTO t VALUES (1) RETURNING a", StatementKind::Write, ""},
      {"", std::nullopt, "empty statement"},
      {" \n ; \t", std::nullopt, "empty statement"},
      {";", std::nullopt, "empty statement"},
      {"SELECT 1;;", std::nullopt, kOneStatement},
      {"SELECT 1; SELECT 2", std::nullopt, kOneStatement},
      {"SELECT ';'", std::nullopt, kOneStatement},
      {"SELECT 1; -- note", std::nullopt, kOneStatement},
      {"SELECT '--'", std::nullopt, kComments},
      {"SELECT 1 /* note */", std::nullopt, kComments},
      {"DROP TABLE x --", std::nullopt, kComments},
      {"drop table orders where", std::nullopt, "statement not allowed: DROP TABLE ORDERS"},
      {"CREATE UNIQUE", std::nullopt, "statement not allowed: CREATE UNIQUE"},
      {"ALTER TABLE t", std::nullopt, "statement not allowed: ALTER TABLE T"},
      {"ALTER TABLE t RENAME TO u", std::nullopt, "statement not allowed: ALTER TABLE T"},
      {"ALTER TABLE t DROP COLUMN c", std::nullopt, "statement not allowed: ALTER TABLE T"},
      {"SELECT* FROM t", std::nullopt, "statement not allowed: SELECT* FROM T"},
      {"INSERT(a) VALUES (1)", std::nullopt, "statement not allowed: INSERT(A) VALUES (1)"},
      {"PRAGMA journal_mode", std::nullopt, "statement not allowed: PRAGMA JOURNAL_MODE"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", std::nullopt, "statement not allowed: WITH X AS"},
      {"REPLACE INTO t VALUES (1)", std::nullopt, "statement not allowed: REPLACE INTO T"},
      {"CREATE TEMP TABLE t(a)", std::nullopt, "statement not allowed: CREATE TEMP TABLE"},
      {"CREATE VIEW v AS SELECT 1", std::nullopt, "statement not allowed: CREATE VIEW V"},
      {"CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1", std::nullopt, "statement not allowed: CREATE TRIGGER G"},
      {"CREATE VIRTUAL TABLE f USING fts5(a)", std::nullopt, "statement not allowed: CREATE VIRTUAL TABLE"},
      {"ATTACH 'x.db' AS x", std::nullopt, "statement not allowed: ATTACH 'X.DB' AS"},
      {"VACUUM", std::nullopt, "statement not allowed: VACUUM"},
      {"(SELECT 1)", std::nullopt, "statement not allowed: (SELECT 1)"},
      {"s\xC3\xA9lect 1", std::nullopt, "statement not allowed: S\xC3\xA9LECT 1"},
      {std::string("SELECT 1\0; DROP TABLE t", 23), std::nullopt, "statement contains a NUL character"},
      {std::string("SELECT 1\0", 9), std::nullopt, "statement contains a NUL character"},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_outcome(validate_statement(c.sql), c.kind, c.refusal);
  }
}

TEST(JsonParamToSqlValue, ConvertsIntegersTextsAndNullAndRefusesTheRest) {
  // Follows the number as the JSON library prints it, which is why 1e3 appears as 1000.0 in its
  // message.
  constexpr const char* kNotInteger = " is not an integer: money and quantities are passed as text";
  struct Case {
    std::string json;
    // For JSON null this holds an SqlValue that is itself empty, which is an admitted value;
    // nullopt means that the parameter is refused.
    std::optional<SqlValue> value;
    std::string refusal;
  };
  // The way a number is written decides, not its value: 1.0 is refused although it is whole. The
  // limits of a signed 64-bit integer are both admitted, and 9223372036854775808, one above the
  // upper limit, is refused and not wrapped round. Arrays and objects are quoted in compact form
  // with sorted keys.
  const std::vector<Case> cases = {
      {"1", SqlValue{std::int64_t{1}}, ""},
      {"-1", SqlValue{std::int64_t{-1}}, ""},
      {"\"1.50\"", SqlValue{std::string_view("1.50")}, ""},
      {"null", SqlValue{}, ""},
      {"9223372036854775807", SqlValue{std::int64_t{9223372036854775807}}, ""},
      {"-9223372036854775808", SqlValue{std::numeric_limits<std::int64_t>::min()}, ""},
      {"1.5", std::nullopt, std::string("number parameter 1.5") + kNotInteger},
      {"1.0", std::nullopt, std::string("number parameter 1.0") + kNotInteger},
      {"1e3", std::nullopt, std::string("number parameter 1000.0") + kNotInteger},
      {"9223372036854775808", std::nullopt, std::string("number parameter 9223372036854775808") + kNotInteger},
      {"true", std::nullopt, "unsupported parameter type: true"},
      {"false", std::nullopt, "unsupported parameter type: false"},
      {"[1, \"a\"]", std::nullopt, "unsupported parameter type: [1,\"a\"]"},
      {"{\"b\": 1, \"a\": [2]}", std::nullopt, "unsupported parameter type: {\"a\":[2],\"b\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Kept in a named variable because a converted text is a string_view, and whatever it points
    // into has to live until the comparison is done.
    const Json param = Json::parse(c.json);
    expect_outcome(json_param_to_sql_value(param), c.value, c.refusal);
  }
}

TEST(AppendSqlParams, KeepsOrderAndStopsAtTheFirstRefusal) {
  // Copies the values into a vector, so that both sides of the comparisons have the same type.
  auto values_of = [](const SqlValues& values) { return std::vector<SqlValue>(values.begin(), values.end()); };
  // This list has to outlive the values made from it, for the same reason.
  const auto params = Json::parse(R"([1, "a", null])").get<std::vector<Json>>();
  SqlValues few;
  ASSERT_TRUE(append_sql_params(params, few).has_value());
  EXPECT_EQ(values_of(few), (std::vector<SqlValue>{std::int64_t{1}, std::string_view("a"), std::monostate{}}));

  // More than there is room for in place.
  Json many_json = Json::array();
  std::vector<SqlValue> many_values;
  // Distinct, rising numbers, so a value lost or moved while the container grows would show in the
  // comparison.
  for (std::int64_t i = 0; i < 20; ++i) {
    many_json.push_back(i);
    many_values.emplace_back(i);
  }
  const auto many_params = many_json.get<std::vector<Json>>();
  SqlValues many;
  ASSERT_TRUE(append_sql_params(many_params, many).has_value());
  EXPECT_EQ(values_of(many), many_values);

  // Two of the three entries are unacceptable. The message names 2.5, so conversion stopped there
  // and did not get as far as true.
  const auto refusing = Json::parse(R"([1, 2.5, true])").get<std::vector<Json>>();
  SqlValues refused;
  auto outcome = append_sql_params(refusing, refused);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message,
            "number parameter 2.5 is not an integer: money and quantities are passed as text");

  // An empty list is a success that adds nothing, as needed for statements without parameters.
  SqlValues none;
  ASSERT_TRUE(append_sql_params({}, none).has_value());
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace local_store
