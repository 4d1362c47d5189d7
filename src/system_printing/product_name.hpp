#pragma once
// The product name that print job titles start with, set once during setup:
// the package name trimmed of white space (it may be empty).

#include <string>

#include "support/write_once.hpp"

namespace system_printing {

inline support::WriteOnce<std::string> product_name;

}  // namespace system_printing
