// The window-state file as the service reads it at start: any content is
// taken or set aside without harm; a saved size and place for the window
// are applied exactly when they are valid as written (a place only on a
// monitor); and the state read from the file is what the service writes back
// (windows it does not know included).
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "framework/services/window_state.hpp"
#include "fuzz_check.hpp"
#include "headless_app.hpp"
#include "support/files.hpp"

namespace {

using testing_support::HeadlessApp;
using testing_support::TempHome;

constexpr fw::Size kStartSize{1280, 800};
constexpr fw::Position kStartPosition{100, 100};

// The service syncs every save to disk: scripts/fuzz points $TMPDIR (where
// the home folder is made) at a memory file system, else that would bound the
// fuzzer's speed.
struct Running {
  TempHome home;
  HeadlessApp app{fw::Builder{}, testing_support::test_context({testing_support::hidden_main()}),
                  {fw::Monitor{"left", {-1280, 0}, {1280, 1024}, 1.0}, fw::Monitor{"one", {0, 0}, {1920, 1080}, 1.0}}};
  std::filesystem::path file() const { return home.data_dir("com.orlenta.test") / ".window-state.json"; }
};

Running& running() {
  // Never torn down: the fuzzer may end the process from any point.
  static Running* made = [] {
    auto* fresh = new Running;
    std::filesystem::create_directories(fresh->file().parent_path());
    return fresh;
  }();
  return *made;
}

// A positive whole number that fits 32 bits, as the saved size must be.
bool valid_side(const support::Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_number_unsigned() && it->get<std::uint64_t>() > 0 &&
         it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

// A whole number in the 32-bit signed range as written in the file.
std::optional<std::int32_t> valid_coordinate(const support::Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

bool on_a_monitor(fw::Position at) {
  return (at.x >= -1280 && at.x < 1920 && at.y >= 0 && at.y < (at.x < 0 ? 1024 : 1080));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  Running& r = running();
  const std::string_view text = fuzz::as_text(data, size);
  std::ofstream(r.file(), std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
  auto main = r.app.window("main");
  fuzz::check(main->set_size(kStartSize).has_value() && main->set_position(kStartPosition).has_value(),
              "the window takes its start size and place");

  fw::WindowStateService service(fw::WindowStateSettings{});
  fuzz::check(service.initialize(r.app.app()).has_value(), "a state file never stops the start");
  (void)service.restore(*main, fw::kStateSize | fw::kStatePosition);

  auto parsed = support::parse_json(text);
  const bool taken = parsed && parsed->is_object();
  const support::Json* entry = taken && parsed->contains("main") ? &(*parsed)["main"] : nullptr;
  fw::Size expected = kStartSize;
  if (entry != nullptr && entry->is_object() && valid_side(*entry, "width") && valid_side(*entry, "height")) {
    expected = fw::Size{(*entry)["width"].get<std::uint32_t>(), (*entry)["height"].get<std::uint32_t>()};
  }
  fuzz::check(main->outer_size() == expected, "a saved size is applied exactly when it is valid");
  fw::Position expected_at = kStartPosition;
  if (entry != nullptr && entry->is_object()) {
    auto x = valid_coordinate(*entry, "x");
    auto y = valid_coordinate(*entry, "y");
    if (x && y && on_a_monitor(fw::Position{*x, *y})) expected_at = fw::Position{*x, *y};
  }
  fuzz::check(main->outer_position() == expected_at, "a saved place is applied exactly when it is valid and seen");

  fuzz::check(service.save(r.app.app()).has_value(), "the state saves");
  auto saved = support::read_file_limited(r.file(), 1 << 20);
  fuzz::check(saved.has_value(), "the saved file reads");
  fuzz::check(*saved == support::dump_compact(taken ? *parsed : support::Json::object()),
              "what was read is what is written back");
  return 0;
}
