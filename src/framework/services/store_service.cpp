#include "framework/services/store_service.hpp"

#include <array>

#include "framework/core/app.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

using Stores = KeyValueStores;

std::expected<std::string, std::string> store_name(const NativeCall& call) {
  return read_argument<std::string>(call, "path");
}

// A command that takes only the store's name.
template <StoreResult (Stores::*Op)(std::string_view)>
CommandResult on_store(Stores& stores, const NativeCall& call) {
  auto name = store_name(call);
  if (!name) return std::unexpected(name.error());
  return (stores.*Op)(*name);
}

// A command that takes the store's name and a key.
template <StoreResult (Stores::*Op)(std::string_view, const std::string&)>
CommandResult on_key(Stores& stores, const NativeCall& call) {
  auto args = read_arguments(call, Required<std::string>{"path"}, Required<std::string>{"key"});
  if (!args) return std::unexpected(args.error());
  auto& [name, key] = *args;
  return (stores.*Op)(name, key);
}

CommandResult load(Stores& stores, const NativeCall& call) {
  auto args = read_arguments(call, Required<std::string>{"path"}, Optional<Json>{"defaults"});
  if (!args) return std::unexpected(args.error());
  auto& [name, defaults] = *args;
  return stores.load(name, std::move(defaults));
}

CommandResult set(Stores& stores, const NativeCall& call) {
  auto args =
      read_arguments(call, Required<std::string>{"path"}, Required<std::string>{"key"}, Required<Json>{"value"});
  if (!args) return std::unexpected(args.error());
  auto& [name, key, value] = *args;
  return stores.set(name, key, std::move(value));
}

// Every command reads or writes a file, so every one runs as a task.
constexpr std::array<ServiceCommand<Stores>, 14> kStoreCommands{{
    {"load", Place::Task, load},
    {"get_store", Place::Task, on_store<&Stores::get_store>},
    {"set", Place::Task, set},
    {"get", Place::Task, on_key<&Stores::get>},
    {"has", Place::Task, on_key<&Stores::has>},
    {"delete", Place::Task, on_key<&Stores::remove>},
    {"clear", Place::Task, on_store<&Stores::clear>},
    {"reset", Place::Task, on_store<&Stores::reset>},
    {"keys", Place::Task, on_store<&Stores::keys>},
    {"values", Place::Task, on_store<&Stores::values>},
    {"entries", Place::Task, on_store<&Stores::entries>},
    {"length", Place::Task, on_store<&Stores::length>},
    {"reload", Place::Task, on_store<&Stores::reload>},
    {"save", Place::Task, on_store<&Stores::save>},
}};

}  // namespace

std::expected<void, std::string> StoreService::initialize(App& app) {
  PathResolver paths = app.path();
  stores_ = std::make_shared<Stores>([paths] { return paths.app_data_dir(); });
  return {};
}

bool StoreService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<Stores>(kStoreCommands, stores_, command, call);
}

}  // namespace fw
