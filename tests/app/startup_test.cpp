/*
 * Checks start-up from the settings to the finished set-up: which services are planned, that the
 * builder registers them in the same order, and what setup leaves in process-wide values and
 * application state. The planning checks run in the test process. Tests that run setup do so in a
 * child process, which reports through its exit code and standard error for the parent to match.
 * The child helpers give each failed check its own exit code, so the number tells which one
 * stopped the run.
 */
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "crash_log/crash_values.hpp"
#include "headless_app.hpp"
#include "lan_hub/running/hub_state.hpp"
#include "local_store/store_state.hpp"
#include "system_printing/product_name.hpp"
#include "temp_folder.hpp"

namespace {

using fw::Json;

TEST(Updater, RegisteredOnlyForANonBlankKeyAndEndpoint) {
  struct Case {
    const char* settings;
    bool passes;
  };
  // The failing rows break one level at a time: no updater object, then a missing, mistyped or
  // blank key, then endpoints with no usable entry. Blank includes Unicode spaces such as U+00A0
  // and U+3000, which the JSON parser decodes because the raw literals leave the escapes alone.
  // One non-blank string among the endpoints is enough, and it need not look like a URL: "x"
  // passes.
  const Case cases[] = {
      {R"({})", false},
      {R"({"other": {}})", false},
      {R"({"updater": "text"})", false},
      {R"({"updater": ["pubkey"]})", false},
      {R"({"updater": {"pubkey": " \u00a0\t", "endpoints": ["https://u"]}})", false},
      {R"({"updater": {"endpoints": ["https://u"]}})", false},
      {R"({"updater": {"pubkey": 7, "endpoints": ["https://u"]}})", false},
      {R"({"updater": {"pubkey": "k"}})", false},
      {R"({"updater": {"pubkey": "k", "endpoints": "https://u"}})", false},
      {R"({"updater": {"pubkey": "k", "endpoints": []}})", false},
      {R"({"updater": {"pubkey": "k", "endpoints": [1, " ", "\u3000", null]}})", false},
      {R"({"updater": {"pubkey": "k", "endpoints": ["https://u"]}})", true},
      {R"({"updater": {"pubkey": " k ", "endpoints": [1, "", "https://u", 2]}})", true},
      {R"({"updater": {"pubkey": "k", "endpoints": [" ", "x"]}})", true},
  };
  for (const auto& c : cases) {
    Json settings = Json::parse(c.settings);
    EXPECT_EQ(app::updater_settings_pass(settings), c.passes) << c.settings;
    auto keys = app::planned_service_keys(settings);
    // Passing settings add exactly one key, and the checks on both ends show that it lands
    // somewhere between the first and the last.
    EXPECT_EQ(keys.size(), c.passes ? 12u : 11u);
    EXPECT_EQ(keys.front(), "single-instance");
    EXPECT_EQ(keys.back(), "http");
  }
}

// Starts the program's own start-up on the headless backend with updater
// settings that pass; runs in a child process, as setup's values are write-once.
void start_with_updater_settings(const std::filesystem::path& home) {
  setenv("HOME", home.c_str(), 1);
  // Clearing these keeps values inherited from the parent from pointing the child outside its
  // temporary home.
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_RUNTIME_DIR");
  auto context = app::build_context();
  // Must come before make_builder, which plans the services from the context it is given.
  context.service_settings = Json::parse(R"({"updater": {"pubkey": "k", "endpoints": ["https://u"]}})");
  fw::Builder builder = app::make_builder(context);
  // The services are inspected here because the builder is moved into the running application
  // below.
  for (const auto& service : builder.services()) {
    if (service->key() == "updater") _exit(10);
  }
  testing_support::HeadlessApp running{std::move(builder), std::move(context)};
  if (!running.window("main")) _exit(11);
  // The child ends without destructors, so it removes its home itself.
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, so clean-up cannot change
  // the exit code.
  std::filesystem::remove_all(home, ignored);
  _exit(0);
}

// This build has no updater: a configuration that asks for one still starts,
// and start-up says so in one line on standard error.
TEST(Updater, AConfigurationThatAsksForOneStartsWithoutItAndSaysSo) {
  testing_support::TempFolder home;
  // The pattern is anchored at both ends, so any further output on standard error fails the test
  // too.
  EXPECT_EXIT(start_with_updater_settings(home.path()), ::testing::ExitedWithCode(0),
              "^the configuration asks for the updater service, which this program does not have; it starts "
              "without it\n$");
}

TEST(Context, ServiceSettingsAreEmptySoTheUpdaterStaysOut) {
  auto context = app::build_context();
  EXPECT_EQ(app::planned_service_keys(context.service_settings),
            (std::vector<std::string_view>{"single-instance", "autostart", "window-state", "dialog", "fs", "shell",
                                           "notification", "os", "store", "process", "http"}));
}

// The builder registers the planned services in their order; the file and
// HTTP client services are not part of this build yet.
TEST(Context, TheBuilderRegistersThePlannedServicesInOrder) {
  auto context = app::build_context();
  fw::Builder builder = app::make_builder(context);
  std::vector<std::string_view> registered;
  for (const auto& service : builder.services()) registered.push_back(service->key());
  EXPECT_EQ(registered, app::planned_service_keys(context.service_settings));
}

// The process-wide values are write-once, so each case runs setup in a child process.
void run_setup_with_package_name(const std::string& name, const std::string& data_home) {
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  auto context = testing_support::test_context({testing_support::hidden_main()});
  context.package.name = name;
  // Only the setup hook is attached, so the values and states checked below do not depend on the
  // planned services.
  fw::Builder builder;
  builder.setup(app::setup_app);
  testing_support::HeadlessApp running{std::move(builder), context};
  const std::string* product = system_printing::product_name.get();
  // Null means the name was never set, which differs from a name set to empty text, as a blank
  // package name gives.
  if (product == nullptr) _exit(10);
  // Standard error is unbuffered, so this line reaches the parent although _exit flushes no
  // streams.
  std::fprintf(stderr, "product=[%s]\n", product->c_str());
  auto store = running.app().state<local_store::LocalStoreState>();
  if (!store || store->path != std::filesystem::path(data_home) / "com.orlenta.test/store/zivuruvo-records.sqlite3") {
    _exit(11);
  }
  if (!running.app().state<lan_hub::HubState>()) _exit(12);
  if (!crash_log::crash_log_dir.get() || *crash_log::crash_log_dir.get() !=
                                             std::filesystem::path(data_home) / "com.orlenta.test/crash-logs") {
    _exit(13);
  }
  if (!crash_log::app_version.get() || *crash_log::app_version.get() != "1.0.23") _exit(14);
  _exit(0);
}

TEST(Setup, ProductNameIsThePackageNameTrimmed) {
  // Outer blanks go, U+3000 included, while the inner space stays; the brackets in the output make
  // any leftover blank visible.
  EXPECT_EXIT(run_setup_with_package_name("  Orlenta POS \u3000", "/tmp/orlenta-setup-test"),
              ::testing::ExitedWithCode(0), "product=\\[Orlenta POS\\]");
  // A name of blanks alone gives an empty product name, and setup still succeeds.
  EXPECT_EXIT(run_setup_with_package_name(" \t ", "/tmp/orlenta-setup-test"), ::testing::ExitedWithCode(0),
              "product=\\[\\]");
}

TEST(Setup, WithoutAHomeFolderSetupFailsWithUnknownPath) {
  // The block runs in the child, so the variables it removes stay set for the tests that follow.
  EXPECT_DEATH(
      {
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
        fw::Builder builder;
        builder.setup(app::setup_app);
        testing_support::HeadlessApp running{std::move(builder)};
      },
      "Failed to setup app: error encountered during setup hook: unknown path");
}

}  // namespace
