#pragma once
// A command of the page, the program's and the services' alike: a row names
// the command, where its body runs and its start (made by fw::row,
// framework/core/binding.hpp). A table of rows matches a call's name and runs
// the matched command.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/call.hpp"

namespace fw {

enum class Runs {
  // On the main thread, before the call returns.
  Inline,
  // A detached task of the async runtime.
  Task,
  // A job of the one lane: commands that hold a resource for their whole run
  // (the local store) run one at a time, in order of arrival, on a thread of
  // their own; a call waiting for its turn is a queued job, never a worker of
  // the runtime.
  Lane,
  // A job of the resource the call names (CommandEntry::resource_of): calls
  // naming one resource of one window run one at a time, in the order the
  // page made them, so that two writes to a file land in that order; calls
  // on different resources run side by side as tasks. A call waiting for its
  // turn holds no thread.
  InOrder,
};

// A command's start: reads its inputs, runs its body and answers the call.
using CommandStart = void (*)(NativeCall& call);
// The id of the resource a call names, read when the call arrives; none
// when it names no readable id (the command then runs as a task and
// answers the error its start reads).
using ResourceOf = std::optional<std::uint64_t> (*)(const NativeCall& call);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandStart start;
  // The bridges keep this command's arguments as text (fw::ArgsText).
  bool reads_args_text = false;
  // For Runs::InOrder.
  ResourceOf resource_of = nullptr;
};

// The rows in order of name length, as a CommandSet views them.
template <std::size_t N>
consteval std::array<CommandEntry, N> sorted_by_length(std::array<CommandEntry, N> entries) {
  std::ranges::sort(entries, {}, [](const CommandEntry& entry) { return entry.name.size(); });
  return entries;
}

// Rows sorted by name length (sorted_by_length) with an index by length, so
// that matching is a look-up by length and byte comparisons, without
// allocation. It views rows that live as long as it does.
class CommandSet {
 public:
  static constexpr std::size_t kMaxLength = 32;

  consteval explicit CommandSet(std::span<const CommandEntry> sorted) : entries_(sorted) {
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      std::size_t length = sorted[i].name.size();
      if (length >= kMaxLength) throw "command name too long";
      if (i > 0 && sorted[i - 1].name.size() > length) throw "rows not sorted by name length";
      if (first_[length] == last_[length]) first_[length] = i;
      last_[length] = i + 1;
    }
  }

  const CommandEntry* find(std::string_view name) const noexcept {
    if (name.size() >= kMaxLength) return nullptr;
    // Names of one length often share their start ("local_store_"): the
    // last byte tells most apart before a full comparison.
    for (std::size_t i = first_[name.size()]; i < last_[name.size()]; ++i) {
      if (entries_[i].name.back() == name.back() && entries_[i].name == name) return &entries_[i];
    }
    return nullptr;
  }

  std::span<const CommandEntry> entries() const noexcept { return entries_; }

 private:
  std::span<const CommandEntry> entries_;
  std::array<std::size_t, kMaxLength> first_{};
  std::array<std::size_t, kMaxLength> last_{};
};

// Runs the matched command: inline commands on the calling (main) thread
// before this returns, the others moved whole into a detached task, a job of
// the lane or a job of their resource. False when nothing matched; the call is then released
// unanswered.
bool run_command(const CommandEntry* entry, NativeCall call);

// The framework's text for a command whose managed state was never registered.
std::string state_not_managed(std::string_view command);

}  // namespace fw
