/*
 * Gathers the build's constants, the asset table and the permission tables into one AppContext,
 * which the thread body then assigns to the slot its starter provided.
 */
#include "app/context.hpp"

#include <memory>

#include "app_config.hpp"
#include "app_permissions.hpp"
#include "assets/asset_server.hpp"
#include "framework/core/assets.hpp"
#include "framework/core/fault.hpp"
#include "framework/services/page_scripts.hpp"

namespace app {

fw::AppContext build_context(assets::AssetTable table) {
  fw::AppContext context;
  context.product_name = app_config::kProductName;
  context.version = app_config::kVersion;
  context.identifier = app_config::kIdentifier;
  context.windows = app_config::windows();
  context.app_switches = app_config::app_switches();
  context.security = app_config::security();
  context.build = app_config::build();
  context.bundle = app_config::bundle();
  context.service_settings = support::Json::parse(app_config::kServiceSettingsJson);

  // Copies the content security policy out of the context, so context.security must be filled in
  // before this.
  context.assets = std::make_shared<const assets::AssetServer>(
      table, assets::ServeSettings{std::string(fw::kAssetOrigin), context.security.content_security_policy});
  context.package = app_config::package_details();
  context.default_window_icon = app_config::kDefaultWindowIcon;
  auto permissions = fw::permission_data::build(app_permissions::kTables);
  // The build checked the tables already; failing here means a broken build.
  if (!permissions) fw::raise_fault("the permission tables do not build: " + permissions.error());
  // Moving out of an expected that holds an error is undefined, so the check has to come first.
  context.permissions = std::move(*permissions);
  // The global API scripts come with the framework and its services.
  if (context.app_switches.global_api) {
    auto scripts = fw::global_api_scripts();
    context.global_api_scripts.emplace(scripts.begin(), scripts.end());
  }
  return context;
}

// The assignment takes no lock: the slot must outlive the thread, and others may read it only once
// the thread has been joined.
void context_thread_main(assets::AssetTable table, fw::AppContext& slot) { slot = build_context(table); }

}  // namespace app
