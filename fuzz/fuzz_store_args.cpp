// The store's arguments read straight from their text: text that is no JSON
// is never read so, and what is read is what the strict readers read from
// the text's value, statement for statement and value for value (every
// parameter of it converting). The text is also given as a call message's
// kept arguments: that parse keeps the very value of a JSON text, refuses
// with a whole parse's error, and lets pass of a text that is no JSON only
// a kept value that is none.
#include <cstddef>
#include <string>
#include <vector>

#include "framework/core/arguments.hpp"
#include "fuzz_check.hpp"
#include "local_store/store_args.hpp"

namespace {

using local_store::SqlValue;
using local_store::SqlValues;
using local_store::Statement;
using local_store::TextStatements;
using support::Json;

using Plain = std::vector<std::pair<std::string_view, std::vector<SqlValue>>>;

Plain plain(const TextStatements& read) {
  Plain out;
  std::size_t begin = 0;
  for (const auto& entry : read.statements) {
    fuzz::check(begin <= entry.params_end && entry.params_end <= read.params.size(), "parameters in order");
    out.emplace_back(entry.sql, std::vector<SqlValue>(read.params.begin() + static_cast<std::ptrdiff_t>(begin),
                                                      read.params.begin() + static_cast<std::ptrdiff_t>(entry.params_end)));
    begin = entry.params_end;
  }
  fuzz::check(begin == read.params.size(), "every parameter belongs to a statement");
  return out;
}

Plain plain(std::span<const Statement> statements) {
  Plain out;
  for (const Statement& statement : statements) {
    SqlValues values;
    fuzz::check(local_store::append_sql_params(statement.params, values).has_value(),
                "every parameter read from the text converts");
    out.emplace_back(statement.sql, std::vector<SqlValue>(values.begin(), values.end()));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto batch = local_store::BatchArgs::from_args_text(text);
  auto query = local_store::QueryArgs::from_args_text(text);
  auto parsed = support::parse_json_noting_repeats(text);

  const std::string message = R"({"cmd":"t","args":)" + std::string(text) + "}";
  auto kept = support::parse_json_keeping_member(message, "args", [](const Json&) { return true; });
  auto whole = support::parse_json_noting_repeats(message);
  if (whole) {
    fuzz::check(kept && kept->kept.has_value() && !kept->parsed.value.contains("args"),
                "the member of a JSON text is kept, not built");
    fuzz::check(Json::parse(*kept->kept) == whole->value["args"], "the kept text is the member's value");
  } else if (!kept) {
    fuzz::check(kept.error() == whole.error(), "a refusal is the whole parse's");
  } else {
    fuzz::check(kept->kept && !support::parse_json(*kept->kept, support::kJsonNestingLimit - 1),
                "what passes of a text that is no JSON is a kept value that is none");
  }

  if (!parsed) {
    fuzz::check(!batch && !query, "text that is no JSON is never read");
    return 0;
  }
  fw::NativeCall call;
  call.command = "local_store_x";
  call.body = std::move(parsed->value);
  call.repeated_keys = std::move(parsed->repeated);
  if (batch) {
    auto from_value = local_store::BatchArgs::from_args(call);
    fuzz::check(from_value.has_value(), "a batch read from the text reads from its value");
    fuzz::check(plain(std::get<TextStatements>(batch->statements)) ==
                    plain(std::get<std::vector<Statement>>(from_value->statements)),
                "the same statements");
  }
  if (query) {
    auto from_value = local_store::QueryArgs::from_args(call);
    fuzz::check(from_value.has_value(), "a query read from the text reads from its value");
    const auto& read = std::get<TextStatements>(query->statement);
    fuzz::check(read.statements.size() == 1, "a query is one statement");
    fuzz::check(plain(read) == plain(std::span<const Statement>(&std::get<Statement>(from_value->statement), 1)),
                "the same statement");
  }
  return 0;
}
