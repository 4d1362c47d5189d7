#pragma once
// The store's statements as plain (text, values) pairs, however their
// arguments were read, for holding the readers of the arguments' text
// against the strict readers of their value.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "local_store/store_args.hpp"

namespace local_store::testing {

using PlainStatements = std::vector<std::pair<std::string, std::vector<SqlValue>>>;

// The statements read from the arguments' text; nothing when their
// parameters are out of order or some belong to no statement.
inline std::optional<PlainStatements> plain(const TextStatements& read) {
  PlainStatements out;
  std::size_t begin = 0;
  for (const auto& entry : read.statements) {
    if (entry.params_end < begin || entry.params_end > read.params.size()) return std::nullopt;
    out.emplace_back(std::string(entry.sql),
                     std::vector<SqlValue>(read.params.begin() + static_cast<std::ptrdiff_t>(begin),
                                           read.params.begin() + static_cast<std::ptrdiff_t>(entry.params_end)));
    begin = entry.params_end;
  }
  if (begin != read.params.size()) return std::nullopt;
  return out;
}

// The statements that view the arguments' value, their parameters converted;
// nothing when a parameter is refused.
inline std::optional<PlainStatements> plain(std::span<const Statement> statements) {
  PlainStatements out;
  for (const Statement& statement : statements) {
    SqlValues values;
    if (!append_sql_params(statement.params, values)) return std::nullopt;
    out.emplace_back(std::string(statement.sql), std::vector<SqlValue>(values.begin(), values.end()));
  }
  return out;
}

// Either command's arguments, as read from the text or from the value.
inline const TextStatements& read_from_text(const BatchArgs& args) {
  return std::get<TextStatements>(args.statements);
}
inline const TextStatements& read_from_text(const QueryArgs& args) { return std::get<TextStatements>(args.statement); }
inline std::span<const Statement> read_from_value(const BatchArgs& args) {
  return std::get<std::vector<Statement>>(args.statements);
}
inline std::span<const Statement> read_from_value(const QueryArgs& args) {
  return std::span<const Statement>(&std::get<Statement>(args.statement), 1);
}

}  // namespace local_store::testing
