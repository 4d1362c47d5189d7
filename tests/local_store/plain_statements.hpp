#pragma once
// The store's statements as plain (text, values) pairs, for holding the
// readers of the arguments' text against the strict readers of their value.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_store/store_args.hpp"

namespace local_store::testing {

using PlainStatements = std::vector<std::pair<std::string, std::vector<SqlValue>>>;

// The statements as read; nothing when their parameters are out of order,
// some belong to no statement, or a statement's were refused.
inline std::optional<PlainStatements> plain(const Statements& read) {
  if (read.refused_params) return std::nullopt;
  PlainStatements out;
  std::size_t begin = 0;
  for (const auto& entry : read.entries) {
    if (entry.params_end < begin || entry.params_end > read.params.size()) return std::nullopt;
    out.emplace_back(std::string(entry.sql),
                     std::vector<SqlValue>(read.params.begin() + static_cast<std::ptrdiff_t>(begin),
                                           read.params.begin() + static_cast<std::ptrdiff_t>(entry.params_end)));
    begin = entry.params_end;
  }
  if (begin != read.params.size()) return std::nullopt;
  return out;
}

// Either command's statements.
inline const Statements& statements_of(const BatchArgs& args) { return args.statements; }
inline const Statements& statements_of(const QueryArgs& args) { return args.statement; }

}  // namespace local_store::testing
