#pragma once
// The command bridge: matches a call's name against the table of the
// program's commands and runs it inline on the main thread, as a task of the
// async runtime, or in the store's lane.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "framework/core/call.hpp"

namespace app {

// StoreLane: the store's commands hold its one lock for their whole run, so
// they run one at a time, in order of arrival, on a thread of their own; a
// call waiting for the store is a queued job, never a worker of the runtime.
enum class Runs { Inline, Task, StoreLane };

// A command's start: reads its inputs, runs its body and answers the call
// (made by `bind`, app/binding.hpp).
using CommandStart = void (*)(fw::NativeCall& call);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandStart start;
  // The bridges keep this command's arguments as text (fw::ArgsText).
  bool reads_args_text = false;
};

// Commands sorted by name length with an index by length, so that matching is
// a look-up by length and byte comparisons, without allocation.
template <std::size_t N>
class CommandTable {
 public:
  static constexpr std::size_t kMaxLength = 32;

  consteval explicit CommandTable(std::array<CommandEntry, N> entries) : entries_(entries) {
    std::sort(entries_.begin(), entries_.end(),
              [](const CommandEntry& a, const CommandEntry& b) { return a.name.size() < b.name.size(); });
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t length = entries_[i].name.size();
      if (length >= kMaxLength) throw "command name too long";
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
  std::array<CommandEntry, N> entries_;
  std::array<std::size_t, kMaxLength> first_{};
  std::array<std::size_t, kMaxLength> last_{};
};

// Runs the matched command: inline commands on the calling (main) thread
// before this returns, the others moved whole into a detached task or a job
// of the store's lane. False when the name matches none; the call is then
// released unanswered.
bool dispatch_entry(const CommandEntry* entry, fw::NativeCall call);

// Moves the whole call into a detached task of the shared async runtime that
// runs `start` there.
void spawn_command_task(fw::NativeCall call, CommandStart start);
// Moves the whole call into a job of the store's lane that runs `start` there.
void queue_store_command(fw::NativeCall call, CommandStart start);

// The program's dispatcher and the native-call handler registered with the framework.
bool dispatch_command(fw::NativeCall call);
bool invoke_handler(fw::NativeCall call);
// Names, for the framework, the commands that read their arguments from text.
bool reads_args_text(std::string_view command);

}  // namespace app
