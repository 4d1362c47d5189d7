// The store's arguments read straight from their text: text that is no JSON
// is never read so, and what is read is what the strict readers read from
// the text's value, statement for statement and value for value (every
// parameter of it converting). The text is also given as a call message's
// kept arguments: that parse keeps the very value of a JSON text, refuses
// with a whole parse's error, and lets pass of a text that is no JSON only
// a kept value that is none, which the command then refuses with the whole
// parse's error.
#include <string>

#include "app/store_inputs.hpp"
#include "fuzz_check.hpp"
#include "local_store/plain_statements.hpp"
#include "local_store/store_args.hpp"

namespace {

using local_store::testing::plain;
using local_store::testing::statements_of;
using support::Json;

// The same statements read both ways, every parameter in order and converting.
bool same_statements(const auto& from_text, const auto& from_value) {
  auto text = plain(statements_of(from_text));
  auto value = plain(statements_of(from_value));
  return text && value && *text == *value;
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
    fuzz::check(kept.error().error == whole.error(), "a refusal is the whole parse's");
  } else {
    fuzz::check(kept->kept && !support::parse_json(*kept->kept, support::kJsonNestingLimit - 1),
                "what passes of a text that is no JSON is a kept value that is none");
    fw::NativeCall call;
    call.command = "local_store_batch";
    call.body = fw::ArgsText(message, static_cast<std::size_t>(kept->kept->data() - message.data()), kept->kept->size(),
                             "refused: ");
    auto read = app::BatchInput::take(call);
    fuzz::check(!read && read.error() == "refused: " + whole.error(),
                "the command refuses that value as the bridge refuses the whole message");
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
    auto from_value = app::BatchInput::take(call);
    fuzz::check(from_value.has_value(), "a batch read from the text reads from its value");
    fuzz::check(same_statements(*batch, *from_value), "the same statements");
  }
  if (query) {
    auto from_value = app::QueryInput::take(call);
    fuzz::check(from_value.has_value(), "a query read from the text reads from its value");
    fuzz::check(statements_of(*query).entries.size() == 1, "a query is one statement");
    fuzz::check(same_statements(*query, *from_value), "the same statement");
  }
  return 0;
}
