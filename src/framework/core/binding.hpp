#pragma once
// The one way a command is bound, the program's and the services' alike: a
// row names the command, its body, where it runs and the inputs the body
// takes in reading order; the row's start reads those inputs with the
// bridge's texts, runs the body and answers the call once (answer.hpp).
//
//   row<"lan_hub_bump", &lan_hub_bump, Task, State<lan_hub::HubState>,
//       Arg<std::string, "ticket">, Arg<std::vector<std::string>, "items">, Arg<std::string, "action">>()
//
// Inputs:
//   Arg<T, "key">       a required argument, read as T
//   Opt<T, "key">       an optional argument, given to the body as std::optional<T>
//                       (T may be std::string_view or std::span<const fw::Json>,
//                       views of the call's body, which outlives the body; not
//                       for work handed to the blocking pool)
//   FromArgs<T, Inputs...>
//                       one T of the named `Inputs`, read in order:
//                       T::from_args of their values (a T, or std::expected
//                       of a T and a sentence)
//   ArgsFromText<T, Inputs...>
//                       all arguments as one T, read straight from the text
//                       the bridge keeps for the command (T::from_args_text,
//                       which declines anything it does not read exactly as
//                       the value's readers do), else FromArgs<T, Inputs...>
//                       of the body's value; no Arg or Opt beside it
//   State<T>            the managed state of type T, given as T&
//   CallingApp          the application handle, given as fw::App&
//   CallingWindow       the calling window, given as std::shared_ptr<fw::Window>
//   CallingLabel        the calling web view's label, given as const std::string&
//   ReplyTo             the call's reply, for a body that answers later (Answered)
//   any other type with `static std::expected<V, std::string> take(const fw::NativeCall&)`
// Places:
//   Inline              on the main thread, before dispatch returns
//   Task                a detached task of the async runtime
//   Lane                a job of the lane (command.hpp), for the commands
//                       that hold the store for their whole run
//   InOrderOf<"key">    a job of the resource whose id is the argument "key":
//                       calls on one resource of a window run one at a time,
//                       in the order the page made them (command.hpp)
//   Blocking<stopped>   a task whose work runs on the blocking pool: the body
//                       validates in the task and returns the work (a callable,
//                       or std::expected of one); a job that ends without a
//                       result answers the sentence `stopped`
//   BlockingOrNull      the same for work that never fails: such a job answers null

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/core/answer.hpp"
#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"
#include "framework/core/command.hpp"
#include "framework/core/runtime.hpp"

namespace fw {

// A string usable as a template argument (an argument key or a command name).
template <std::size_t N>
struct Name {
  char text[N]{};
  consteval Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// ---- inputs ----------------------------------------------------------------

template <class T, Name Key>
struct Arg {
  static std::expected<T, std::string> take(const NativeCall& call) { return read_argument<T>(call, Key.view()); }
};

template <class T, Name Key>
struct Opt {
  static std::expected<std::optional<T>, std::string> take(const NativeCall& call) {
    return read_optional_argument<T>(call, Key.view());
  }
};

namespace detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Reads every input in order; the first failure is the answer and the later
// inputs are not read.
template <class... Inputs>
auto take_inputs(NativeCall& call, std::string& error) {
  std::tuple<std::optional<typename decltype(Inputs::take(call))::value_type>...> slots;
  bool failed = false;
  auto take_one = [&]<std::size_t I, class In>(std::integral_constant<std::size_t, I>, std::type_identity<In>) {
    if (failed) return;
    auto value = In::take(call);
    if (!value) {
      failed = true;
      error = std::move(value.error());
      return;
    }
    std::get<I>(slots).emplace(std::move(*value));
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (take_one(std::integral_constant<std::size_t, I>{}, std::type_identity<Inputs>{}), ...);
  }(std::index_sequence_for<Inputs...>{});
  return std::pair{failed, std::move(slots)};
}

}  // namespace detail

template <class T, class... Inputs>
struct FromArgs {
  static std::expected<T, std::string> take(NativeCall& call) {
    std::string error;
    auto [failed, slots] = detail::take_inputs<Inputs...>(call, error);
    if (failed) return std::unexpected(std::move(error));
    return std::apply([](auto&... slot) -> std::expected<T, std::string> { return T::from_args(std::move(*slot)...); },
                      slots);
  }
};

template <class T, class... Inputs>
struct ArgsFromText {
  static constexpr bool reads_args_text = true;
  static std::expected<T, std::string> take(NativeCall& call) {
    if (const auto* kept = std::get_if<ArgsText>(&call.body)) {
      if (auto read = T::from_args_text(kept->text())) return std::move(*read);
      if (auto built = value_from_args_text(call); !built) return std::unexpected(std::move(built.error()));
    }
    return FromArgs<T, Inputs...>::take(call);
  }
};

template <class T>
struct State {
  static std::expected<std::reference_wrapper<T>, std::string> take(const NativeCall& call) {
    // A reference only: managed states live as long as the application,
    // which outlives every call.
    auto state = call.webview.app().state<T>();
    if (!state) return std::unexpected(state_not_managed(call.command));
    return std::ref(*state);
  }
};

struct CallingApp {
  static std::expected<std::reference_wrapper<App>, std::string> take(const NativeCall& call) {
    return std::ref(call.webview.app());
  }
};

// The calling web view belongs to no window (it was destroyed meanwhile).
inline constexpr std::string_view kNoCallingWindow = "the calling web view has no window";

struct CallingWindow {
  static std::expected<std::shared_ptr<Window>, std::string> take(const NativeCall& call) {
    auto window = call.webview.window();
    if (!window) return std::unexpected(std::string(kNoCallingWindow));
    return window;
  }
};

struct CallingLabel {
  static std::expected<std::reference_wrapper<const std::string>, std::string> take(const NativeCall& call) {
    return std::cref(call.webview.label());
  }
};

struct ReplyTo {
  static std::expected<ReplyChannel, std::string> take(const NativeCall& call) { return call.reply; }
};

// ---- places ----------------------------------------------------------------

struct Inline {
  static constexpr Runs runs = Runs::Inline;
};
struct Task {
  static constexpr Runs runs = Runs::Task;
};
struct Lane {
  static constexpr Runs runs = Runs::Lane;
};
template <Name Key>
struct InOrderOf {
  static constexpr Runs runs = Runs::InOrder;
  static std::optional<std::uint64_t> resource_of(const NativeCall& call) {
    auto id = read_argument<std::uint64_t>(call, Key.view());
    if (!id) return std::nullopt;
    return *id;
  }
};
template <const std::string_view& Stopped>
struct Blocking {
  static constexpr Runs runs = Runs::Task;
  static void answer_stopped(const ReplyChannel& reply) { reply.reject_text(Stopped); }
};
// For work that never fails: a job that ends without a result answers null,
// as an absent value does.
struct BlockingOrNull {
  static constexpr Runs runs = Runs::Task;
  static void answer_stopped(const ReplyChannel& reply) { reply.resolve_null(); }
};

namespace detail {

template <class In>
concept ReadsArgsText = In::reads_args_text;

template <class In>
struct IsNamedArgument : std::false_type {};
template <class T, Name Key>
struct IsNamedArgument<Arg<T, Key>> : std::true_type {};
template <class T, Name Key>
struct IsNamedArgument<Opt<T, Key>> : std::true_type {};

template <class P>
concept BlockingPlace = requires(const ReplyChannel& reply) { P::answer_stopped(reply); };

// Runs the work on the blocking pool while the task waits for it; the work
// (a parameter, gone at the end of the caller's statement) holds nothing
// once the outcome is back.
template <class Work>
auto run_work(Work work) {
  return Runtime::shared().spawn_blocking(std::move(work)).wait();
}

template <class Place, class Outcome>
void answer_outcome(const ReplyChannel& reply, Outcome outcome) {
  if (!outcome) {
    Place::answer_stopped(reply);
    return;
  }
  answer(reply, std::move(*outcome));
}

template <auto Body, class Place, class... Inputs>
void run_bound(NativeCall& call) {
  constexpr bool reads_text = (ReadsArgsText<Inputs> || ...);
  static_assert(!reads_text || !(IsNamedArgument<Inputs>::value || ...),
                "arguments read from text are read whole, by one input");
  if constexpr (!reads_text) {
    // Only the commands that read text are given text; should another be,
    // its arguments are built here.
    if (auto built = value_from_args_text(call); !built) {
      call.reply.reject_text(built.error());
      return;
    }
  }
  std::string error;
  auto [failed, slots] = take_inputs<Inputs...>(call, error);
  if (failed) {
    call.reply.reject_text(error);
    return;
  }
  auto run = [&] { return std::apply([](auto&... slot) { return std::invoke(Body, std::move(*slot)...); }, slots); };
  // The inputs (an open file, a line reader) are let go before the answer:
  // once the page has it, the call holds nothing, so that a close the page
  // sends next frees what it closes.
  auto let_go = [&slots] { std::apply([](auto&... slot) { (slot.reset(), ...); }, slots); };
  using Result = decltype(run());
  if constexpr (std::is_void_v<Result>) {
    run();
    let_go();
    call.reply.resolve_null();
  } else if constexpr (!BlockingPlace<Place>) {
    auto result = run();
    let_go();
    answer(call.reply, std::move(result));
  } else if constexpr (IsExpected<Result>::value) {
    std::optional<decltype(run_work(std::move(*run())))> outcome;
    {
      auto work = run();
      if (!work) {
        let_go();
        answer_error(call.reply, work.error());
        return;
      }
      outcome.emplace(run_work(std::move(*work)));
    }
    let_go();
    answer_outcome<Place>(call.reply, std::move(*outcome));
  } else {
    auto outcome = run_work(run());
    let_go();
    answer_outcome<Place>(call.reply, std::move(outcome));
  }
}

}  // namespace detail

// The row of a command: its start reads `Inputs`, runs `Body` and answers.
template <Name Command, auto Body, class Place, class... Inputs>
constexpr CommandEntry row() {
  ResourceOf resource_of = nullptr;
  if constexpr (requires { &Place::resource_of; }) resource_of = &Place::resource_of;
  return CommandEntry{Command.view(), Place::runs, &detail::run_bound<Body, Place, Inputs...>,
                      (detail::ReadsArgsText<Inputs> || ...), resource_of};
}

}  // namespace fw
