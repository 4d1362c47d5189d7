#pragma once
// The store commands' arguments as their rows read them: straight from the
// text the bridge keeps, else from the body's value by the strict readers,
// into the statements the store runs.

#include <span>
#include <string_view>
#include <vector>

#include "framework/core/binding.hpp"
#include "local_store/store_args.hpp"

namespace app {

using BatchInput = fw::ArgsFromText<local_store::BatchArgs, fw::Arg<std::vector<local_store::Statement>, "statements">>;
using QueryInput = fw::ArgsFromText<local_store::QueryArgs, fw::Arg<std::string_view, "sql">,
                                    fw::Arg<std::span<const support::Json>, "params">>;

}  // namespace app
