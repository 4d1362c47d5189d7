#pragma once
// A CUPS scheduler of the test's own: its configuration, spool and logs in a
// temporary folder, listening on a free loopback port and on a socket in that
// folder. CUPS_SERVER is pointed at its port while it runs, so `lp`, `lpstat`
// and `lpadmin` started by the test (and by the code under test) talk to it
// and to no other (through the socket `lpoptions` finds no queue's options).
// HOME is pointed at the folder too, so that no user default destination
// of ~/.cups/lpoptions takes part.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_port.hpp"
#include "support/child_process.hpp"

namespace testing_support {

class PrivateCups {
 public:
  // Check `error()` after construction: empty when the scheduler runs.
  explicit PrivateCups(const std::filesystem::path& folder) : folder_(folder) {
    namespace fs = std::filesystem;
    for (const char* sub : {"etc", "spool/tmp", "cache", "state", "log"}) fs::create_directories(folder_ / sub);
    // Backends and filters run as an unprivileged user and must reach the folders.
    for (fs::path p = folder_; p.has_relative_path() && p != fs::temp_directory_path(); p = p.parent_path()) {
      fs::permissions(p, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    }
    const std::string socket = (folder_ / "cups.sock").string();
    const std::string f = folder_.string();
    const std::string address = "127.0.0.1:" + std::to_string(bind_loopback_port().port);
    {
      std::ofstream conf(folder_ / "etc/cupsd.conf");
      conf << "Listen " << address << "\nListen " << socket
           << "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n";
    }
    {
      std::ofstream files(folder_ / "etc/cups-files.conf");
      files << "ServerRoot " << f << "/etc\nRequestRoot " << f << "/spool\nTempDir " << f << "/spool/tmp\nCacheDir "
            << f << "/cache\nStateDir " << f << "/state\nAccessLog " << f << "/log/access_log\nErrorLog " << f
            << "/log/error_log\nPageLog " << f
            << "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nSystemGroup root\n"
               "FileDevice No\nSandboxing relaxed\n";
    }
    for (const char* name : {"CUPS_SERVER", "HOME"}) {
      const char* old = std::getenv(name);
      saved_environment_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("CUPS_SERVER", address.c_str(), 1);
    ::setenv("HOME", f.c_str(), 1);

    std::vector<std::string> args{"cupsd", "-f", "-c", f + "/etc/cupsd.conf", "-s", f + "/etc/cups-files.conf"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = f + "/log/cupsd.out";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (::posix_spawnp(&pid_, "cupsd", &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      error_ = "cupsd is not installed";
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (tool("lpstat", {"-r"}).find("scheduler is running") != std::string::npos) return;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "cupsd ended at start-up (see " + log + ")";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = "cupsd did not answer within 30 s";
  }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;
  ~PrivateCups() {
    stop();
    for (const auto& [name, value] : saved_environment_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  const std::string& error() const { return error_; }

  // Ends the scheduler; the tools keep addressing it, and find it gone.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // A raw queue (no filters) that sends its jobs to `device_uri`.
  bool add_raw_queue(const std::string& name, const std::string& device_uri) {
    tool("lpadmin", {"-p", name, "-E", "-v", device_uri});
    return listed(name);
  }
  // A queue described by a PPD file, so that `lpoptions -l` lists its options.
  bool add_queue_with_ppd(const std::string& name, const std::string& device_uri, const std::filesystem::path& ppd) {
    tool("lpadmin", {"-p", name, "-E", "-v", device_uri, "-P", ppd.string()});
    return listed(name);
  }
  void set_default(const std::string& name) { tool("lpadmin", {"-d", name}); }

 private:
  // The scheduler lists the queue (a refusal quotes the name too, so the
  // line's start is looked for).
  static bool listed(const std::string& name) {
    return tool("lpstat", {"-p", name}).starts_with("printer " + name + " ");
  }

  static std::string tool(std::string program, std::vector<std::string> arguments) {
    support::ChildRequest request;
    request.program = std::move(program);
    request.arguments = std::move(arguments);
    request.keep_output = true;
    request.time_limit = std::chrono::seconds(20);
    auto outcome = support::run_child(request);
    return outcome ? outcome->output + outcome->error_output : std::string();
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string error_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
};

}  // namespace testing_support
