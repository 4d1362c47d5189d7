// The one compiled copy of the JSON type, its parser and its writer that
// support/json.hpp declares.

#include "support/json.hpp"

namespace nlohmann {
template class basic_json<>;
namespace detail {
template class lexer<json, iterator_input_adapter<const char*>>;
template class parser<json, iterator_input_adapter<const char*>>;
template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
template class serializer<json>;
}  // namespace detail
}  // namespace nlohmann
