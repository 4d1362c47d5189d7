// orlenta-asset-packer <bundle folder> <output.cpp>: packs the web bundle
// into C++ source that defines the program's asset table.

#include <exception>
#include <iostream>

#include "asset_packer/bundle_pack.hpp"
#include "support/files.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orlenta-asset-packer <bundle folder> <output.cpp>\n";
    return 2;
  }
  try {
    auto files = packer::read_bundle(argv[1]);
    if (!files) {
      std::cerr << "orlenta-asset-packer: " << files.error() << "\n";
      return 1;
    }
    std::string source = packer::bundle_source(packer::pack_bundle(*files));
    if (auto written = support::write_file_atomic(argv[2], source); !written) {
      std::cerr << "orlenta-asset-packer: " << written.error() << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "orlenta-asset-packer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
