#pragma once
// Keeps the calling process from starting any more threads, so that a test
// sees what a call does when the system refuses it a thread. For a process of
// the test's own only (a death test's child): the process cannot get the
// right back.

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace testing_support {

// A thread limit (RLIMIT_NPROC) of zero. Root is not bound by it, so a root
// process first becomes the user "nobody" in every thread: what it touches
// after that must be open to others.
inline std::expected<void, std::string> forbid_new_threads() {
  auto failed = [](std::string_view step) { return std::unexpected(std::string(step) + ": " + std::strerror(errno)); };
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0) return failed("setgroups");
    if (::setresgid(kNobody, kNobody, kNobody) != 0) return failed("setresgid");
    if (::setresuid(kNobody, kNobody, kNobody) != 0) return failed("setresuid");
  }
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) return failed("setrlimit");
  return {};
}

}  // namespace testing_support
