#include "app/context.hpp"

namespace app {

fw::AppContext build_context() {
  fw::AppContext context;
  context.product_name = "Orlenta POS";
  context.version = "1.0.23";
  context.identifier = "com.orlenta.posapp";
  context.package = fw::PackageDetails{"orlenta-pos", fw::Version{1, 0, 23, "", ""}};
  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Orlenta POS";
  main.size = fw::Size{1280, 800};
  main.min_size = fw::Size{1024, 680};
  main.center = true;
  main.visible = false;
  main.background = fw::Rgba{0xF5, 0xF5, 0xF7, 0xFF};
  context.windows.push_back(std::move(main));
  return context;
}

void context_thread_main(fw::AppContext& out) { out = build_context(); }

}  // namespace app
