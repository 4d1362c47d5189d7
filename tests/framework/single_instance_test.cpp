/*
 * Tests that a second launch of the application passes its arguments and working folder to the
 * running one and then ends. The first instance runs headless in the test process, and the second
 * in a forked child that inherits the environment and so arrives at the same socket. The callback
 * of the first fulfils a promise, whose future the test waits on. The remaining tests cover the
 * message format, a leftover socket file and the socket's name.
 */
#include "framework/services/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "headless_app.hpp"

namespace {

using testing_support::HeadlessApp;
using testing_support::TempHome;

TEST(LaunchMessage, RoundTripsAndRefusesOtherShapes) {
  fw::Launch launch{{"orlenta-pos", "--flag", "ü"}, "/home/x"};
  auto back = fw::decode_launch(fw::encode_launch(launch));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, launch.args);
  EXPECT_EQ(back->cwd, launch.cwd);
  // In turn: no text, no object, an argument that is no string, a missing folder, missing
  // arguments, and arguments that are no list.
  for (std::string_view bad : {"", "[]", R"({"args":[1],"cwd":"/"})", R"({"args":["a"]})", R"({"cwd":"/"})",
                               R"({"args":"a","cwd":"/"})"}) {
    EXPECT_FALSE(fw::decode_launch(bad)) << bad;
  }
}

// The promise can be fulfilled once, so a test may send only one second launch to each instance.
struct Received {
  std::promise<fw::Launch> launch;
};

fw::Builder instance_builder(std::shared_ptr<Received> received) {
  fw::Builder builder;
  builder.service(std::make_unique<fw::SingleInstanceService>(
      [received](fw::App&, std::vector<std::string> args, std::string cwd) {
        received->launch.set_value(fw::Launch{std::move(args), std::move(cwd)});
      }));
  return builder;
}

// A second launch in a child process: builds the same application, whose
// single-instance service hands over and ends the child with status 0.
int second_launch(const std::filesystem::path& cwd) {
  pid_t child = ::fork();
  if (child == 0) {
    // The child moves to a folder of its own, so that the folder handed over can be told from the
    // test's.
    if (::chdir(cwd.c_str()) != 0) ::_exit(3);
    fw::Builder builder = instance_builder(std::make_shared<Received>());
    // `_exit` below leaves without running the exit handlers copied from the test program. Status
    // 2 means that the child became an instance itself, 4 that building failed.
    auto built = builder.build(testing_support::test_context({}), std::make_unique<fw::HeadlessBackend>());
    ::_exit(built ? 2 : 4);  // only reached when no hand-over happened
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 stands for a child that did not exit by itself, such as one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondLaunchHandsOverAndExitsZero) {
  TempHome home;
  auto received = std::make_shared<Received>();
  auto arrived = received->launch.get_future();
  HeadlessApp first(instance_builder(received), testing_support::test_context({}));
  EXPECT_EQ(second_launch(home.path()), 0);
  // An assertion, because `get` below would wait without a limit if nothing had arrived.
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto launch = arrived.get();
  EXPECT_EQ(launch.cwd, home.path().string());
  ASSERT_FALSE(launch.args.empty());
  // The second launch was this test program.
  EXPECT_EQ(std::filesystem::path(launch.args.front()).filename(),
            std::filesystem::read_symlink("/proc/self/exe").filename());
}

TEST(SingleInstance, SocketLeftByAnEndedRunIsTakenOver) {
  TempHome home;
  ::unsetenv("XDG_RUNTIME_DIR");
  auto folder = home.data_dir("com.orlenta.test");
  std::filesystem::create_directories(folder);
  // This must be the path the service uses when XDG_RUNTIME_DIR is unset; otherwise the test would
  // pass without meeting the leftover file.
  auto path = folder / ".single-instance.sock";
  // A bound socket whose process is gone: the file stays, nobody listens.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  auto received = std::make_shared<Received>();
  auto arrived = received->launch.get_future();
  HeadlessApp first(instance_builder(received), testing_support::test_context({}));
  EXPECT_EQ(second_launch(home.path()), 0);
  EXPECT_EQ(arrived.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(SingleInstance, RuntimeFolderSocketIsNamedAfterTheDataFolder) {
  TempHome home;
  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  fw::Builder builder;
  auto a = builder.build(testing_support::test_context({}), std::make_unique<fw::HeadlessBackend>());
  auto first = fw::single_instance_socket_path(**a);
  ::setenv("XDG_DATA_HOME", (home.path() / "other").c_str(), 1);
  // The same application is asked again after only the data folder has changed, so a difference
  // can come from nothing else.
  auto second = fw::single_instance_socket_path(**a);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->parent_path(), home.path());
  // Instances with different data folders can thus run side by side in one runtime folder.
  EXPECT_NE(*first, *second);
}

}  // namespace
