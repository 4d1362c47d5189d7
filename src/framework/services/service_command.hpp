#pragma once
// The commands of a service as a table: each row names the command, where it
// runs and its body. A body reads its arguments from the call and returns the
// reply's value or an error text; the row answers the call once. Bodies take
// the service's shared data, so that a task never outlives what it works on.
// The sanitizer presets build in unity batches that join the services' files,
// so each file names its table, data alias and helpers after its service
// (kStoreCommands, NotificationData).

#include <algorithm>
#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "framework/core/arguments.hpp"
#include "framework/core/call.hpp"
#include "framework/core/runtime.hpp"

namespace fw {

using CommandResult = std::expected<Json, std::string>;

inline void answer(const ReplyChannel& reply, const CommandResult& result) {
  if (result) {
    reply.resolve(*result);
  } else {
    reply.reject_text(result.error());
  }
}

enum class Place {
  Inline,  // on the main thread, before the call returns
  Task,    // a task of the async runtime (file and process work)
};

// The shared data of a service that keeps none.
struct NoData {};

template <class Shared>
struct ServiceCommand {
  std::string_view name;
  Place place;
  CommandResult (*body)(Shared&, const NativeCall&);
};

// Runs the row named `name`; false when the table has none.
template <class Shared>
bool run_service_command(std::span<const ServiceCommand<Shared>> table, const std::shared_ptr<Shared>& shared,
                         std::string_view name, NativeCall& call) {
  auto row = std::ranges::find(table, name, &ServiceCommand<Shared>::name);
  if (row == table.end()) return false;
  if (row->place == Place::Inline) {
    answer(call.reply, row->body(*shared, call));
  } else {
    Runtime::shared().spawn(
        [shared, body = row->body, call = std::move(call)] { answer(call.reply, body(*shared, call)); });
  }
  return true;
}

// Argument readers for `read_arguments`.
template <class T>
struct Required {
  using type = T;
  std::string_view key;
  std::expected<T, std::string> read(const NativeCall& call) const { return read_argument<T>(call, key); }
};
template <class T>
struct Optional {
  using type = std::optional<T>;
  std::string_view key;
  std::expected<std::optional<T>, std::string> read(const NativeCall& call) const {
    return read_optional_argument<T>(call, key);
  }
};

// Reads the arguments in order; the first that fails is the error.
template <class... Readers>
std::expected<std::tuple<typename Readers::type...>, std::string> read_arguments(const NativeCall& call,
                                                                                 Readers... readers) {
  std::optional<std::string> error;
  auto take = [&](const auto& reader) {
    using T = typename std::remove_cvref_t<decltype(reader)>::type;
    if (error) return T{};
    auto value = reader.read(call);
    if (!value) {
      error = std::move(value.error());
      return T{};
    }
    return std::move(*value);
  };
  std::tuple<typename Readers::type...> values{take(readers)...};
  if (error) return std::unexpected(std::move(*error));
  return values;
}

// The answer of a command that this program does not offer on its platform.
inline std::string not_supported(std::string_view key, std::string_view command) {
  return "plugin:" + std::string(key) + "|" + std::string(command) + " is not supported by this program";
}

}  // namespace fw
