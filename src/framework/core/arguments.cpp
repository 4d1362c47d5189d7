/*
 * Looks up a call's named arguments in its JSON body, and turns a body kept as text into that JSON
 * first, since find_argument refuses any other body as bytes.
 */
#include "framework/core/arguments.hpp"

namespace fw::detail {

std::expected<const Json*, std::string> find_argument(const NativeCall& call, std::string_view key,
                                                       bool required) {
  using support::phrases::argument_error;
  const Json* body = std::get_if<Json>(&call.body);
  if (body == nullptr) {
    return std::unexpected(argument_error(call.command, key, support::phrases::bytes_payload(call.command, key)));
  }
  const Json* value = nullptr;
  if (body->is_object()) {
    auto it = body->find(key);
    if (it != body->end()) value = &*it;
  }
  // A null counts as absent only for an optional argument; a required one gets a pointer to the
  // null, and the typed reader decides.
  if (value == nullptr || (!required && value->is_null())) {
    if (required) {
      return std::unexpected(
          argument_error(call.command, key, support::phrases::missing_required_key(call.command, key)));
    }
    return nullptr;
  }
  return value;
}

}  // namespace fw::detail

namespace fw {

std::expected<void, std::string> value_from_args_text(NativeCall& call) {
  const ArgsText* kept = std::get_if<ArgsText>(&call.body);
  if (kept == nullptr) return {};
  auto parsed = support::parse_json_noting_repeats(kept->text());
  if (!parsed) {
    // The text stands in a message that is then no JSON either: refused as
    // the bridge refuses such a message.
    auto whole = support::parse_json_noting_repeats(kept->message());
    return std::unexpected(std::string(kept->not_json()) + (whole ? parsed.error() : whole.error()));
  }
  // This ends the ArgsText that kept points to, so kept must not be used from here on.
  call.body = std::move(parsed->value);
  call.repeated_keys = std::move(parsed->repeated);
  return {};
}

}  // namespace fw
