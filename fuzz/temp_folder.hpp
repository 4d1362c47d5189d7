#pragma once
// A folder for the whole fuzzing run, made under $TMPDIR (else /tmp). The
// fuzzer ends the process without running exit handlers, so the caller's
// $TMPDIR is where the folder is cleaned up.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.hpp"

namespace fuzz {

inline const std::filesystem::path& temp_folder() {
  static const std::filesystem::path made = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orlenta-fuzz-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder is made");
    return std::filesystem::path(pattern);
  }();
  return made;
}

}  // namespace fuzz
