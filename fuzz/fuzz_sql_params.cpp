// Parameter conversion: a JSON array of parameters becomes SQL values one
// for one: null stays null, integers keep their value, texts are views of
// the very JSON strings; anything else is refused, and the first refusal is
// the answer.
#include <limits>
#include <vector>

#include "fuzz_check.hpp"
#include "local_store/sql_guard.hpp"

// Converts the array twice, as a whole and then element by element, and holds the two results
// against each other.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value = support::parse_json(fuzz::as_text(data, size));
  if (!value || !value->is_array()) return 0;
  // Text values are views into these strings, so params must outlive values and stay unchanged.
  const std::vector<support::Json> params = value->get<std::vector<support::Json>>();
  local_store::SqlValues values;
  auto converted = local_store::append_sql_params(params, values);

  // The array's size stands for "none refused". An empty array therefore skips the loop and must
  // convert to zero values.
  std::size_t first_refused = params.size();
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto one = local_store::json_param_to_sql_value(params[i]);
    if (!one) {
      first_refused = std::min(first_refused, i);
      fuzz::check(!params[i].is_null() && !params[i].is_string(), "null and text are always taken");
      continue;
    }
    const local_store::SqlValue& v = *one;
    // The values are indexed only when the whole conversion succeeded; after a refusal there may
    // be no element i.
    fuzz::check(!converted || values[i] == v, "the values are the parameters' one by one");
    if (params[i].is_null()) {
      fuzz::check(std::holds_alternative<std::monostate>(v), "null stays null");
    } else if (params[i].is_string()) {
      auto* text = std::get_if<std::string_view>(&v);
      // Comparing addresses, not characters, is what tells a view from a copy.
      fuzz::check(text && text->data() == params[i].get_ref<const std::string&>().data() &&
                      text->size() == params[i].get_ref<const std::string&>().size(),
                  "a text is a view of its JSON string");
    } else {
      auto* number = std::get_if<std::int64_t>(&v);
      fuzz::check(number != nullptr, "a number is taken as an integer only");
      // A parsed integer without a minus sign is held as unsigned, so 5 is compared here and -5
      // below.
      if (params[i].is_number_unsigned()) {
        fuzz::check(static_cast<std::uint64_t>(*number) == params[i].get<std::uint64_t>(), "integers keep their value");
      } else {
        fuzz::check(params[i].is_number_integer() && *number == params[i].get<std::int64_t>(),
                    "integers keep their value");
      }
    }
  }
  if (first_refused < params.size()) {
    // For [7, true, 1.5] the loop leaves first_refused at 1, so the whole conversion must fail
    // with the error that true gives alone.
    fuzz::check(!converted && converted.error() == local_store::json_param_to_sql_value(params[first_refused]).error(),
                "the first refusal is the answer");
  } else {
    fuzz::check(converted && values.size() == params.size(), "every parameter becomes one value");
  }
  return 0;
}
