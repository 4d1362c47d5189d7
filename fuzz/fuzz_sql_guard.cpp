// The SQL guard: its verdict is deterministic, and a statement it admits is
// exactly one statement to the engine (nothing after it prepares), of the
// kind the guard said: a read never writes.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "fuzz_check.hpp"
#include "local_store/sql_guard.hpp"

namespace {

// One connection serves the whole run. The target only prepares statements on it and never steps
// them, and tables t and u are there so that texts naming them get past name lookup.
sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    fuzz::check(sqlite3_open(":memory:", &opened) == SQLITE_OK, "an in-memory database opens");
    sqlite3_exec(opened, "CREATE TABLE t(a INTEGER, b TEXT); CREATE TABLE u(x);", nullptr, nullptr, nullptr);
    return opened;
  }();
  return db;
}

std::string verdict(const std::expected<local_store::StatementKind, local_store::StoreError>& kind) {
  return kind ? std::to_string(static_cast<int>(*kind)) : kind.error().message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string sql(fuzz::as_text(data, size));
  auto kind = local_store::validate_statement(sql);
  fuzz::check(verdict(local_store::validate_statement(sql)) == verdict(kind), "the guard's verdict is deterministic");
  if (!kind) {
    fuzz::check(kind.error().code == local_store::StoreErrorCode::invalid, "a refusal is the store's own");
    return 0;
  }

  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // An admitted text may still fail here, for example by naming a table other than t and u; that
  // ends the input without a finding.
  if (sqlite3_prepare_v2(database(), sql.c_str(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) return 0;
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  // SQLITE_OK with a null statement means the text held only blanks or comments.
  if (!statement) return 0;
  if (*kind == local_store::StatementKind::Read) {
    fuzz::check(sqlite3_stmt_readonly(statement.get()) != 0, "an admitted read does not write");
  }
  sqlite3_stmt* next = nullptr;
  // The tail points into sql's own buffer, so the length left is the buffer's end minus the tail:
  // "SELECT 1; SELECT 2" has 18 bytes, the tail starts at 9, and 9 remain.
  sqlite3_prepare_v2(database(), tail, static_cast<int>(sql.c_str() + sql.size() - tail), &next, nullptr);
  const bool second = next != nullptr;
  sqlite3_finalize(next);
  fuzz::check(!second, "an admitted text holds one statement only");
  return 0;
}
