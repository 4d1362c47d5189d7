/*
 * Checks the application context against literal expected values, and then in use. The first tests
 * build it with app::build_context and compare its fields, its security policy and its window.
 * Later ones serve assets from it, fill a slot from a separate thread, and run the framework on a
 * headless backend to see which windows appear. Each test builds its own context, so they share
 * nothing but the expected policy text.
 */
#include "app/context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app_config.hpp"
#include "assets/asset_server.hpp"
#include "assets/web_bundle.hpp"
#include "framework/core/app.hpp"
#include "framework/core/thread.hpp"
#include "framework/headless/headless_backend.hpp"

namespace {

// Compared character by character with both the context's policy and the asset server's, so the
// spaces after the semicolons count. SecuritySettingsAndPolicy also states its length, which has
// to change along with the text.
const std::string kPolicy =
    "default-src 'self'; "
    "connect-src 'self' http://localhost:8000 http://127.0.0.1:8000 https://api.orlenta-pos.com "
    "https://api-stage.orlenta-pos.com ws://localhost:8000 ws://127.0.0.1:8000 wss://api.orlenta-pos.com "
    "wss://api-stage.orlenta-pos.com; "
    "img-src 'self' data: blob: https: http://localhost:9000 http://127.0.0.1:9000; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; "
    "font-src 'self' data:;";

const assets::AssetServer& server_of(const fw::AppContext& context) {
  // The cast to a reference throws std::bad_cast if the context holds another kind of asset
  // source. The result refers to the context's own server, so the context must outlive it.
  return dynamic_cast<const assets::AssetServer&>(*context.assets);
}

TEST(AppContext, ConfigurationValues) {
  fw::AppContext c = app::build_context(assets::web_bundle());
  EXPECT_EQ(c.product_name, "Orlenta POS");
  EXPECT_EQ(c.version, "1.0.23");
  EXPECT_EQ(c.identifier, "com.orlenta.posapp");
  EXPECT_EQ(c.identifier.size(), 18U);
  EXPECT_EQ(c.app_switches, (fw::AppSwitches{false, true, false}));
  EXPECT_EQ(c.service_settings, support::Json::object());
  EXPECT_EQ(c.build, (fw::BuildSettings{"../dist", "http://localhost:5173/"}));
  EXPECT_EQ(c.default_window_icon.size(), 32U * 32U * 4U);
  // An ASSERT, because the lines below dereference the optional; the size check further down
  // guards the indexing in the same way.
  ASSERT_TRUE(c.global_api_scripts.has_value());
  // Script 1 makes the global API object with its core members; each later
  // one adds one service member, in this order.
  const std::vector<std::string> members = {"autostart", "dialog",  "fs",    "http",  "log",     "notification",
                                            "os",        "process", "shell", "store", "updater", "windowState"};
  // One core script plus the twelve service members, so member `i` is found at index `i + 1`.
  ASSERT_EQ(c.global_api_scripts->size(), 13U);
  EXPECT_NE((*c.global_api_scripts)[0].find("Object.defineProperty(window, \"orlenta\""), std::string_view::npos);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_NE((*c.global_api_scripts)[i + 1].find("Object.defineProperty(api, \"" + members[i] + "\""),
              std::string_view::npos)
        << members[i];
  }

  EXPECT_EQ(c.package.name, "Orlenta POS");
  EXPECT_EQ(c.package.version, (fw::Version{1, 0, 23, "", ""}));
  EXPECT_EQ(c.package.version.text(), "1.0.23");
  EXPECT_EQ(c.package.authors, "Orlenta");
  EXPECT_EQ(c.package.description, "Desktop point of sale (built for every brand: scripts/build-desktop-brand)");
  EXPECT_EQ(c.package.package_name, "orlenta-pos");

  const fw::BundleSettings& b = c.bundle;
  EXPECT_EQ(b.icon_files, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(b.minimum_system_version, "10.13");
  EXPECT_EQ(b.disk_image, (fw::DiskImageLayout{{660, 400}, {180, 170}, {480, 170}}));
  EXPECT_EQ(b.mobile_minimum_system_version, "14.0");
  EXPECT_EQ(b.mobile_minimum_platform_level, 24U);
  EXPECT_EQ(b.bundle_version, "1");
  EXPECT_TRUE(b.active && b.hardened_runtime && b.allow_downgrades);
}

TEST(AppContext, SecuritySettingsAndPolicy) {
  fw::AppContext c = app::build_context(assets::web_bundle());
  ASSERT_TRUE(c.security.content_security_policy.has_value());
  EXPECT_EQ(*c.security.content_security_policy, kPolicy);
  EXPECT_EQ(c.security.content_security_policy->size(), 398U);
  EXPECT_EQ(app_config::kApiHost.size() + app_config::kTestHost.size(), 44U);
  EXPECT_FALSE(c.security.development_policy.has_value());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.extra_headers.has_value());
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_EQ(c.security.pattern, "brownfield");
  // The server must have received the same policy as the context, since its settings are what the
  // served page depends on.
  EXPECT_EQ(server_of(c).settings().policy, kPolicy);
  EXPECT_EQ(server_of(c).settings().scheme_origin, "orlenta://localhost");
}

TEST(AppContext, ServedIndexCarriesTheConfiguredPolicyExtended) {
  fw::AppContext c = app::build_context(assets::web_bundle());
  fw::SchemeResponse r = c.assets->serve("index.html");
  ASSERT_EQ(r.status, 200);
  std::string policy;
  for (const auto& [name, value] : r.headers) {
    // If the header is missing, `policy` stays empty and the checks below fail.
    if (name == "Content-Security-Policy") policy = value;
  }
  // The prefix ends just before " style-src", so the default, connect and img directives must be
  // served unchanged and in the same order. The style and script directives gain a nonce and
  // hashes, so the checks below match only the start of those additions.
  EXPECT_TRUE(policy.starts_with(kPolicy.substr(0, kPolicy.find(" style-src"))));
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("font-src 'self' data:;"), std::string::npos) << policy;
}

TEST(WindowMain, DiffersFromTheDefaultsOnlyWhereConfigured) {
  fw::AppContext c = app::build_context(assets::web_bundle());
  ASSERT_EQ(c.windows.size(), 1U);
  // Starts from the defaults and sets just the configured fields. The whole-struct comparison then
  // also fails when a field not named here has been changed.
  fw::WindowConfig expected;
  expected.center = true;
  expected.size = {1280, 800};
  expected.min_size = fw::Size{1024, 680};
  expected.title = "Orlenta POS";
  expected.visible = false;
  expected.background = fw::Rgba{0xF5, 0xF5, 0xF7, 0xFF};
  EXPECT_EQ(c.windows[0], expected);
  EXPECT_EQ(c.windows[0].title, c.product_name);
}

// Pins the defaults that the test above starts from. A changed default would alter both sides of
// that comparison alike and go unnoticed there.
TEST(WindowMain, ReaderDefaults) {
  fw::WindowConfig d;
  EXPECT_EQ(d.label, "main");
  EXPECT_TRUE(d.create);
  EXPECT_EQ(d.url, "index.html");
  EXPECT_FALSE(d.center);
  EXPECT_FALSE(d.position.has_value());
  EXPECT_EQ(d.size, (fw::Size{800, 600}));
  EXPECT_FALSE(d.min_size.has_value());
  EXPECT_TRUE(d.resizable && d.maximizable && d.minimizable && d.closable);
  EXPECT_FALSE(d.fullscreen);
  EXPECT_TRUE(d.focus);
  EXPECT_FALSE(d.maximized);
  EXPECT_TRUE(d.visible && d.decorations);
  EXPECT_FALSE(d.always_on_top);
  EXPECT_FALSE(d.theme);
  EXPECT_FALSE(d.background.has_value());
}

TEST(AppContext, ContextThreadFillsTheSlotOnAnEightMegabyteStack) {
  fw::AppContext slot;
  assets::AssetTable table = assets::web_bundle();
  // The table is captured by copy but the slot by reference, so the slot must outlive the thread.
  // The stack size is 8 * 1024 * 1024 = 8388608 bytes.
  auto thread = fw::spawn_thread(fw::ThreadOptions{"context-test", 8 * 1024 * 1024},
                                 [&slot, table] { app::context_thread_main(table, slot); });
  ASSERT_TRUE(thread.has_value()) << thread.error();
  // The slot may be read only after the join, which makes the other thread's writes visible here.
  thread->join();
  EXPECT_EQ(slot.product_name, "Orlenta POS");
  ASSERT_NE(slot.assets, nullptr);
  EXPECT_EQ(slot.assets->serve("assets/console.js").mime_type, "text/javascript");
}

// When its loop is ready the framework creates the configured windows whose
// `create` is set, "main" hidden, before the setup hook runs.
TEST(AppContext, FrameworkCreatesTheWindowsMarkedCreate) {
  fw::AppContext context = app::build_context(assets::web_bundle());
  fw::WindowConfig later;
  later.label = "later";
  later.create = false;
  context.windows.push_back(later);

  // Both flags start false, so the test also fails if the setup hook never runs.
  bool main_hidden = false;
  bool later_absent = false;
  fw::Builder builder;
  builder.setup([&](fw::App& a) -> std::expected<void, std::string> {
    auto main = a.get_window("main");
    main_hidden = main != nullptr && main->is_visible() == false;
    later_absent = a.get_window("later") == nullptr;
    return {};
  });
  // The context is moved away here, so changes such as the extra window must be made before this
  // line.
  auto built = builder.build(std::move(context), std::make_unique<fw::HeadlessBackend>());
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ((*built)->run([](fw::App& a, fw::RunEvent e) {
    // Ends the loop as soon as it is ready; run() then returns the exit code 0 that is expected
    // below.
    if (e == fw::RunEvent::Ready) a.exit(0);
  }),
            0);
  EXPECT_TRUE(main_hidden);
  EXPECT_TRUE(later_absent);
}

}  // namespace
