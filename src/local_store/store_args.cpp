#include "local_store/store_args.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include "support/json_reader.hpp"

namespace local_store {
namespace {

// Reads the arguments' text into Statements, event by event. Every event
// the plain form does not have at that place declines the whole text.
class TextReader {
 public:
  using Reader = support::JsonEventReader<TextReader>;
  using Json = support::Json;

  // A batch's arguments, or else a query's: the top object is the statement.
  TextReader(std::string_view text, bool batch, Statements& out) : text_(text), batch_(batch), out_(out) {}

  bool read() && {
    Reader reader(text_, *this);
    reader_ = &reader;
    return reader.read() && at_ == At::End;
  }

  bool null() { return param(SqlValue{}); }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t v) { return param(SqlValue{static_cast<std::int64_t>(v)}); }
  bool number_unsigned(Json::number_unsigned_t v) {
    // Beyond the signed range the value's reader names the number.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return param(SqlValue{static_cast<std::int64_t>(v)});
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
  bool binary(Json::binary_t&) { return false; }

  bool string(Json::string_t& v) {
    if (at_ == At::Params) {
      out_.params.emplace_back(kept(v));
      return true;
    }
    if (at_ != At::Sql) return false;
    sql_ = kept(v);
    at_ = At::Statement;
    return true;
  }

  bool start_object(std::size_t) {
    if (at_ == At::Start) {
      at_ = batch_ ? At::Top : At::Statement;
    } else if (at_ == At::Statements) {
      at_ = At::Statement;
    } else {
      return false;
    }
    given_ = 0;
    return true;
  }

  bool end_object() {
    if (at_ == At::Top) {
      at_ = At::End;
      return given_ == kStatementsGiven;
    }
    if (at_ != At::Statement) return false;
    // A batch's statement may leave out its parameters; a query may not.
    if ((given_ & kSqlGiven) == 0 || (!batch_ && (given_ & kParamsGiven) == 0)) return false;
    out_.entries.push_back(Statements::Entry{sql_, out_.params.size()});
    if (batch_) {
      at_ = At::Statements;
      given_ = kStatementsGiven;
    } else {
      at_ = At::End;
    }
    return true;
  }

  bool start_array(std::size_t) {
    if (at_ == At::StatementsValue) {
      at_ = At::Statements;
      return true;
    }
    if (at_ != At::ParamsValue) return false;
    at_ = At::Params;
    return true;
  }

  bool end_array() {
    if (at_ == At::Params) {
      at_ = At::Statement;
      return true;
    }
    if (at_ != At::Statements) return false;
    at_ = At::Top;
    return true;
  }

  bool key(Json::string_t& k) {
    if (at_ == At::Top && k == "statements" && given_ == 0) {
      given_ = kStatementsGiven;
      at_ = At::StatementsValue;
      return true;
    }
    if (at_ != At::Statement) return false;
    if (k == "sql" && (given_ & kSqlGiven) == 0) {
      given_ |= kSqlGiven;
      at_ = At::Sql;
      return true;
    }
    if (k == "params" && (given_ & kParamsGiven) == 0) {
      given_ |= kParamsGiven;
      at_ = At::ParamsValue;
      return true;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const support::Json::exception&) { return false; }

 private:
  // Where the reading stands: what the next event may be.
  enum class At { Start, Top, StatementsValue, Statements, Statement, Sql, ParamsValue, Params, End };
  static constexpr unsigned kSqlGiven = 1;
  static constexpr unsigned kParamsGiven = 2;
  // Of the top object of a batch (its statements' own keys are told apart
  // only inside each of them).
  static constexpr unsigned kStatementsGiven = 4;

  bool param(SqlValue value) {
    if (at_ != At::Params) return false;
    out_.params.push_back(value);
    return true;
  }

  // The string just read: a view of the text when it has no escapes (it
  // then stands there as it reads), else a copy. Unescaping only shortens.
  std::string_view kept(const std::string& decoded) {
    const std::size_t start = reader_->value_start() + 1;
    const std::size_t length = reader_->position() - 1 - start;
    if (decoded.size() == length) return text_.substr(start, length);
    if (!out_.unescaped) out_.unescaped = std::make_unique_for_overwrite<char[]>(text_.size());
    char* copy = out_.unescaped.get() + unescaped_used_;
    std::memcpy(copy, decoded.data(), decoded.size());
    unescaped_used_ += decoded.size();
    return std::string_view(copy, decoded.size());
  }

  std::string_view text_;
  bool batch_;
  const Reader* reader_ = nullptr;
  At at_ = At::Start;
  unsigned given_ = 0;
  std::string_view sql_;
  Statements& out_;
  std::size_t unescaped_used_ = 0;
};

}  // namespace

std::optional<BatchArgs> BatchArgs::from_args_text(std::string_view text) {
  // Read in place: the statements' lists hold a few entries in place, which
  // every move would copy.
  std::optional<BatchArgs> args(std::in_place);
  if (!TextReader(text, true, args->statements).read()) args.reset();
  return args;
}

BatchArgs BatchArgs::from_args(std::span<const Statement> statements) {
  BatchArgs args;
  Statements& out = args.statements;
  out.entries.reserve(statements.size());
  std::size_t param_count = 0;
  for (const Statement& statement : statements) param_count += statement.params.size();
  out.params.reserve(param_count);
  for (const Statement& statement : statements) {
    auto added = append_sql_params(statement.params, out.params);
    out.entries.push_back(Statements::Entry{statement.sql, out.params.size()});
    if (!added) {
      out.refused_params = std::move(added.error());
      break;
    }
  }
  return args;
}

std::optional<QueryArgs> QueryArgs::from_args_text(std::string_view text) {
  std::optional<QueryArgs> args(std::in_place);
  if (!TextReader(text, false, args->statement).read()) args.reset();
  return args;
}

QueryArgs QueryArgs::from_args(std::string_view sql, std::span<const support::Json> params) {
  QueryArgs args;
  Statements& out = args.statement;
  auto added = append_sql_params(params, out.params);
  out.entries.push_back(Statements::Entry{sql, out.params.size()});
  if (!added) out.refused_params = std::move(added.error());
  return args;
}

}  // namespace local_store
