#pragma once
// The guard in front of every statement the page sends: one statement of a few
// admitted kinds, told apart as reads and writes, and its JSON parameters
// turned into SQL values. Pure functions; they touch no connection.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "local_store/store_error.hpp"
#include "support/json.hpp"

namespace local_store {

enum class StatementKind { Read, Write };

// NULL, INTEGER or TEXT: the page never sends REAL or BLOB values. A text is
// a view of the JSON parameter it came from, which outlives the statement's run.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string_view>;

// Refusals of the guard that preparing a statement repeats: the engine may
// find no statement, or more text after one, where the guard found none.
inline constexpr std::string_view kEmptyStatement = "empty statement";
inline constexpr std::string_view kOneStatementAtATime =
    "one statement at a time: ';' is not allowed inside a statement";

std::expected<StatementKind, StoreError> validate_statement(std::string_view sql);

// "statement not allowed: " and up to three of the upper-cased leading words.
StoreError statement_not_allowed(std::span<const std::string> words);

std::expected<SqlValue, StoreError> json_param_to_sql_value(const support::Json& value);

// SQL values, with room for a statement's few parameters in place.
using SqlValues = boost::container::small_vector<SqlValue, 8>;

// The values in order, appended to `out` (left with some of them on a
// refusal); the first refusal stops the conversion.
std::expected<void, StoreError> append_sql_params(std::span<const support::Json> params, SqlValues& out);

}  // namespace local_store
