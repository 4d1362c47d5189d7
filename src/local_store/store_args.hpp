#pragma once
// The arguments of the store's batch and query commands. The bridge keeps
// their text, and they are read from it straight into SQL values, in the one
// reading that checks it is JSON: most of a large batch's cost was building
// the body's JSON value and taking it down. Only the plain forms are read
// so; anything else (a key given twice, another key, a statement given as an
// array, a parameter of another type, a text that is no JSON) is declined,
// and the arguments are then read from the body's value by the strict
// readers, whose verdicts and texts stand for both ways, into the same
// statements.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "local_store/sql_guard.hpp"
#include "local_store/store_error.hpp"
#include "support/json_record.hpp"

namespace local_store {

// One statement of a batch: {"sql": text, "params": [...]} (other keys
// ignored, neither of the two given twice) or [sql] or [sql, params]. It
// views the JSON it was read from.
struct Statement {
  std::string_view sql;
  std::span<const support::Json> params;
};

constexpr auto json_record(std::type_identity<Statement>) {
  return support::record_table("Statement", support::required_field("sql", &Statement::sql),
                               support::defaulted_field("params", &Statement::params));
}

// The statements a store command runs, their parameters converted to SQL
// values, however their arguments were read. The texts view the arguments'
// text or value (the call outlives the command's run), or the unescaped
// copies kept here.
struct Statements {
  struct Entry {
    std::string_view sql;
    std::size_t params_end;  // in `params`, where this statement's end
  };
  // A query's one statement in place.
  boost::container::small_vector<Entry, 1> entries;
  SqlValues params;
  std::unique_ptr<char[]> unescaped;
  // Why the last entry's parameters could not be converted: the entries end
  // with it. The command refuses it so once it has judged that statement's
  // SQL, as a statement's parameters are converted after its SQL is judged.
  std::optional<StoreError> refused_params;
};

// local_store_batch's arguments: {"statements": [statement, ...]}.
struct BatchArgs {
  Statements statements;

  static std::optional<BatchArgs> from_args_text(std::string_view text);
  static BatchArgs from_args(std::span<const Statement> statements);
};

// local_store_query's arguments: {"sql": text, "params": [...]}.
struct QueryArgs {
  // Exactly one entry.
  Statements statement;

  static std::optional<QueryArgs> from_args_text(std::string_view text);
  static QueryArgs from_args(std::string_view sql, std::span<const support::Json> params);
};

}  // namespace local_store
