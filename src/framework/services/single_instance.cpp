#include "framework/services/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "framework/core/app.hpp"
#include "framework/core/process.hpp"
#include "framework/core/runtime.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"
#include "support/json.hpp"

namespace fw {
namespace {

constexpr std::size_t kMaxLaunchMessage = 1 << 20;
constexpr int kAttempts = 5;
constexpr timeval kPeerTimeout{5, 0};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errno_text(std::string_view what) { return std::string(what) + ": " + support::c_locale_error_text(errno); }

// 64-bit FNV-1a: a stable short name for a folder path.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

void set_timeouts(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kPeerTimeout, sizeof kPeerTimeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kPeerTimeout, sizeof kPeerTimeout);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer ends its side; nothing when it sends too much, fails
// or stalls.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Launch this_launch() {
  Launch launch;
  if (auto cmdline = support::read_file_limited("/proc/self/cmdline", kMaxLaunchMessage / 2)) {
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
      auto end = rest.find('\0');
      launch.args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) launch.cwd = cwd.string();
  return launch;
}

// Hands this launch to the running program. False when nobody listens there.
std::expected<bool, std::string> hand_over(const sockaddr_un& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno_text("single-instance socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return false;
    return std::unexpected(errno_text("single-instance connect"));
  }
  // The socket's folder is the user's own; a listener of another user there
  // is not the running program and is told nothing.
  if (!peer_is_same_user(fd.get())) {
    return std::unexpected(std::string("the single-instance socket is held by another user"));
  }
  set_timeouts(fd.get());
  if (!write_all(fd.get(), encode_launch(this_launch()))) return true;
  ::shutdown(fd.get(), SHUT_WR);
  (void)read_all(fd.get(), 16);  // the running program closes once it has read the launch
  return true;
}

// The listening socket, or the errno of the step that failed.
std::expected<Fd, int> listen_at(const std::filesystem::path& path, const sockaddr_un& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(errno);
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), 16) != 0) return std::unexpected(errno);
  return fd;
}

}  // namespace

std::string encode_launch(const Launch& launch) {
  support::Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  return message.dump(-1, ' ', false, support::Json::error_handler_t::replace);
}

std::optional<Launch> decode_launch(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto args = parsed->find("args");
  auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array() || cwd == parsed->end() || !cwd->is_string()) return std::nullopt;
  Launch launch;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

std::optional<std::filesystem::path> single_instance_socket_path(const App& app) {
  auto data_dir = app.path().app_data_dir();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string name = app.context().identifier;
    if (data_dir) {
      std::uint64_t hash = fnv1a(data_dir->native());
      std::uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(hash >> (56 - 8 * i));
      name += "-" + support::hex_encode(bytes);
    }
    return std::filesystem::path(runtime) / (name + ".sock");
  }
  if (data_dir) return *data_dir / ".single-instance.sock";
  return std::nullopt;
}

std::expected<void, std::string> SingleInstanceService::initialize(App& app) {
  auto path = single_instance_socket_path(app);
  if (!path) return {};  // no folder to meet in; setup reports the missing home folder
  auto address = socket_address(*path);
  if (!address) return std::unexpected("the single-instance socket path is too long: " + path->string());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected("single-instance folder: " + ec.message());

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto handed = hand_over(*address);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) exit_process(0);
    // Nobody listens: a socket file left by an ended run is removed, and a
    // launch that binds first in between is found on the next attempt.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text("single-instance unlink"));
    auto listener = listen_at(*path, *address);
    if (listener) {
      listening_at_ = *path;
      int fd = listener->release();
      Runtime::shared().spawn([this, &app, fd] { serve(app, fd); });
      return {};
    }
    if (listener.error() != EADDRINUSE) {
      return std::unexpected("single-instance listen: " + support::c_locale_error_text(listener.error()));
    }
  }
  return std::unexpected(std::string("the single-instance socket stays busy"));
}

void SingleInstanceService::on_exit(App&) {
  if (listening_at_) ::unlink(listening_at_->c_str());
}

void SingleInstanceService::serve(App& app, int listener) {
  for (;;) {
    Fd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    if (!peer_is_same_user(peer.get())) continue;
    set_timeouts(peer.get());
    auto text = read_all(peer.get(), kMaxLaunchMessage);
    if (!text) continue;
    auto launch = decode_launch(*text);
    if (!launch) continue;
    ::close(peer.release());  // lets the second launch end before the callback runs
    // A launch that arrives while the first is still starting waits until the
    // event loop runs its jobs, by when the windows exist and setup is done.
    if (!app.run_on_main([] {})) return;
    if (callback_) callback_(app, std::move(launch->args), std::move(launch->cwd));
  }
}

}  // namespace fw
