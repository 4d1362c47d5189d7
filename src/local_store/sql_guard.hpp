#pragma once
// The guard in front of every statement the page sends: one statement of a few
// admitted kinds, told apart as reads and writes, and its JSON parameters
// turned into SQL values. Pure functions; they touch no connection.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local_store/store_error.hpp"
#include "support/json.hpp"

namespace local_store {

enum class StatementKind { Read, Write };

// NULL, INTEGER or TEXT: the page never sends REAL or BLOB values. A text is
// a view of the JSON parameter it came from, which outlives the statement's run.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string_view>;

std::expected<StatementKind, StoreError> validate_statement(std::string_view sql);

// "statement not allowed: " and up to three of the upper-cased leading words.
StoreError statement_not_allowed(std::span<const std::string> words);

std::expected<SqlValue, StoreError> json_param_to_sql_value(const support::Json& value);

// The values in order, appended to `out` (left with some of them on a
// refusal); the first refusal stops the conversion.
std::expected<void, StoreError> append_sql_params(std::span<const support::Json> params, std::vector<SqlValue>& out);

// The values of one statement's parameters. A few are held in place, so that
// converting those allocates nothing.
class SqlParams {
 public:
  SqlParams() = default;
  SqlParams(const SqlParams&) = delete;
  SqlParams& operator=(const SqlParams&) = delete;

  // The values of `params` in order; the first refusal stops the conversion
  // and leaves no values.
  std::expected<void, StoreError> assign(std::span<const support::Json> params);
  std::span<const SqlValue> values() const noexcept { return values_; }

 private:
  std::array<SqlValue, 8> few_;
  std::vector<SqlValue> many_;
  std::span<const SqlValue> values_;  // of few_ or many_
};

}  // namespace local_store
