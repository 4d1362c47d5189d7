/*
 * Answers the three printing commands. The two that take arguments read and check them first and
 * reject the call at the first error, so no job starts on incomplete input. The work then goes
 * through answer_blocking, which turns the job's outcome into the call's reply.
 */
#include "app/print_commands.hpp"

#include <string_view>

#include "app/answer.hpp"
#include "framework/core/arguments.hpp"
#include "framework/core/runtime.hpp"
#include "print_commands/pdf_request.hpp"
#include "print_commands/print_payload.hpp"
#include "print_commands/printer_target.hpp"
#include "print_commands/raw_print.hpp"
#include "print_commands/usb_printers.hpp"
#include "print_logic/pdf_print.hpp"

namespace app {
namespace {

// The answer when a blocking job ends without a result, for every printing command.
constexpr std::string_view kJobStoppedSentence = "The print job stopped unexpectedly. Please try again.";

// Runs `job` on the blocking pool, waits for it and answers with its outcome.
template <class F>
void answer_blocking(const fw::ReplyChannel& reply, F job) {
  // wait() holds the calling thread until the job ends, so this belongs in a task and not on the
  // main thread. An empty outcome means that the job gave no result at all; an error which the job
  // returned is an outcome too and goes to `answer`.
  auto outcome = fw::Runtime::shared().spawn_blocking(std::move(job)).wait();
  if (!outcome) {
    reply.reject_text(kJobStoppedSentence);
    return;
  }
  answer(reply, *outcome);
}

// A success value already written as JSON text (its keys keep their order).
struct JsonText {
  std::string text;
};

// The text goes out as JSON as it stands; it is not encoded again as a string.
void answer_success(const fw::ReplyChannel& reply, const JsonText& value) { reply.resolve_json(value.text); }

JsonText usb_printers_json(const std::vector<print_commands::UsbPrinter>& printers) {
  // Starting from an array rather than a null value makes an empty list of printers come out as
  // `[]`.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& printer : printers) list.push_back(print_commands::to_json(printer));
  // With `replace`, invalid UTF-8 in a printer's texts becomes U+FFFD; the default handler would
  // throw on it.
  return {list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

void print_raw_command(fw::NativeCall& call) {
  auto arguments = fw::read_arguments(call, fw::Required<fw::Json>{"target"}, fw::Required<std::string>{"data_b64"});
  if (!arguments) {
    call.reply.reject_text(arguments.error());
    return;
  }
  auto& [target_value, data_b64] = *arguments;
  // The target is checked before the data is decoded, so when both are wrong the page hears about
  // the target.
  auto target = print_commands::parse_printer_target(target_value);
  if (!target) {
    call.reply.reject_text(target.error());
    return;
  }
  auto bytes = print_commands::decode_print_payload(data_b64, print_commands::kRawPayloadLimit,
                                                    print_commands::kRawPayloadLabel);
  if (!bytes) {
    call.reply.reject_text(bytes.error());
    return;
  }
  answer_blocking(call.reply, [target = std::move(*target), bytes = std::move(*bytes)] {
    return print_commands::print_raw_blocking(target, bytes);
  });
}

void print_pdf_command(fw::NativeCall& call) {
  auto arguments = fw::read_arguments(call, fw::Optional<std::string>{"printer_name"}, fw::Required<std::string>{"pdf_b64"});
  if (!arguments) {
    call.reply.reject_text(arguments.error());
    return;
  }
  auto& [printer_name, pdf_b64] = *arguments;
  // The name may be absent at this point; printing uses the name that the validation returns, not
  // the raw argument.
  auto request = print_commands::validate_pdf_request(printer_name, pdf_b64);
  if (!request) {
    call.reply.reject_text(request.error());
    return;
  }
  answer_blocking(call.reply, [request = std::move(*request)] {
    return print_logic::print_pdf_blocking(request.printer_name, request.pdf);
  });
}


void list_usb_printers_command(fw::NativeCall& call) {
  // The return type is spelled out because the error and the success returns differ in type, which
  // a lambda cannot deduce.
  answer_blocking(call.reply, []() -> std::expected<JsonText, std::string> {
    auto printers = print_commands::enumerate_usb_printers(print_commands::system_usb_backend());
    if (!printers) return std::unexpected(std::move(printers.error()));
    return usb_printers_json(*printers);
  });
}

}  // namespace app
