/*
 * Answers the page's store commands from a constant table that binds each name to a member
 * function of one shared KeyValueStores object. `initialize` has to come before the first command,
 * because it registers that object with the app, and every row asks for it through State<Stores>.
 * The work itself, including all file access, lies in KeyValueStores; this code only connects it
 * to the page.
 */
#include "framework/services/store_service.hpp"

#include <array>
#include <memory>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"
#include "framework/services/key_value_store.hpp"

namespace fw {
namespace {

using Stores = KeyValueStores;
using StoreName = Arg<std::string, "path">;
using StoreKey = Arg<std::string, "key">;

// Every command reads or writes a file, so every one runs as a task.
constexpr auto kStoreRows = sorted_by_length(std::array{
    row<"load", &Stores::load, Task, State<Stores>, StoreName, Opt<Json, "defaults">>(),
    row<"get_store", &Stores::get_store, Task, State<Stores>, StoreName>(),
    row<"set", &Stores::set, Task, State<Stores>, StoreName, StoreKey, Arg<Json, "value">>(),
    row<"get", &Stores::get, Task, State<Stores>, StoreName, StoreKey>(),
    row<"has", &Stores::has, Task, State<Stores>, StoreName, StoreKey>(),
    row<"delete", &Stores::remove, Task, State<Stores>, StoreName, StoreKey>(),
    row<"clear", &Stores::clear, Task, State<Stores>, StoreName>(),
    row<"reset", &Stores::reset, Task, State<Stores>, StoreName>(),
    row<"keys", &Stores::keys, Task, State<Stores>, StoreName>(),
    row<"values", &Stores::values, Task, State<Stores>, StoreName>(),
    row<"entries", &Stores::entries, Task, State<Stores>, StoreName>(),
    row<"length", &Stores::length, Task, State<Stores>, StoreName>(),
    row<"reload", &Stores::reload, Task, State<Stores>, StoreName>(),
    row<"save", &Stores::save, Task, State<Stores>, StoreName>(),
});
constexpr CommandSet kStoreCommands{kStoreRows};

}  // namespace

std::expected<void, std::string> StoreService::initialize(App& app) {
  // The callback captures its own copy of the resolver, since this local is gone once `initialize`
  // returns. The data folder's result is not checked here, so a folder that cannot be resolved
  // does not fail the start.
  PathResolver paths = app.path();
  app.manage_shared(std::make_shared<Stores>([paths] { return paths.app_data_dir(); }));
  return {};
}

bool StoreService::handle_call(std::string_view command, NativeCall& call) {
  // A name outside the table is not caught here: whatever `find` returns goes straight on, and
  // run_command's result becomes the answer to the caller.
  return run_command(kStoreCommands.find(command), std::move(call));
}

}  // namespace fw
