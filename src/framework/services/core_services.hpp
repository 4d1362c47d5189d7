#pragma once
// The framework's own services, which every application has: they are added
// to a builder before the application's services are registered.

#include "framework/core/app.hpp"

namespace fw {

void add_core_services(Builder& builder);

}  // namespace fw
