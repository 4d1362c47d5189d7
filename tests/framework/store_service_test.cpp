#include "framework/services/store_service.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "headless_app.hpp"
#include "support/files.hpp"

namespace {

using fw::Json;
using testing_support::HeadlessApp;
using testing_support::TempHome;

class Store : public testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<HeadlessApp> running = start();

  static std::unique_ptr<HeadlessApp> start() {
    fw::Builder builder;
    builder.service(std::make_unique<fw::StoreService>());
    return std::make_unique<HeadlessApp>(std::move(builder));
  }
  std::filesystem::path file(std::string_view name) const { return home.data_dir("com.orlenta.test") / name; }
  std::string on_disk(std::string_view name) const { return support::read_file_limited(file(name), 1 << 20).value(); }
  void write(std::string_view name, std::string_view text) {
    std::filesystem::create_directories(file(name).parent_path());
    std::ofstream(file(name)) << text;
  }
  // The command's value; fails the test when the call failed.
  Json ok(std::string command, Json args) {
    fw::Reply reply = running->call("main", "plugin:store|" + command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
    return Json::parse(reply.json);
  }
  std::string error(std::string command, Json args) {
    fw::Reply reply = running->call("main", "plugin:store|" + command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << ": " << reply.json;
    return Json::parse(reply.json).get<std::string>();
  }
};

TEST_F(Store, RoundTripWritesEveryChangeAndSurvivesARestart) {
  const Json s = {{"path", "settings.json"}};
  EXPECT_EQ(ok("load", s), "settings.json");
  EXPECT_EQ(ok("get_store", s), "settings.json");
  EXPECT_EQ(ok("get_store", {{"path", "other.json"}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file("settings.json"))) << "nothing is written before a change";

  EXPECT_EQ(ok("set", {{"path", "settings.json"}, {"key", "printer"}, {"value", {{"kind", "tcp"}, {"port", 9100}}}}),
            nullptr);
  EXPECT_EQ(ok("set", {{"path", "settings.json"}, {"key", "drawer"}, {"value", true}}), nullptr);
  EXPECT_EQ(Json::parse(on_disk("settings.json")),
            (Json{{"printer", {{"kind", "tcp"}, {"port", 9100}}}, {"drawer", true}}));
  EXPECT_FALSE(std::filesystem::exists(file("settings.json.tmp")));

  EXPECT_EQ(ok("get", {{"path", "settings.json"}, {"key", "printer"}}), (Json{{"kind", "tcp"}, {"port", 9100}}));
  EXPECT_EQ(ok("get", {{"path", "settings.json"}, {"key", "missing"}}), nullptr);
  EXPECT_EQ(ok("has", {{"path", "settings.json"}, {"key", "drawer"}}), true);
  EXPECT_EQ(ok("keys", s), (Json{"drawer", "printer"}));
  EXPECT_EQ(ok("values", s), (Json{true, {{"kind", "tcp"}, {"port", 9100}}}));
  EXPECT_EQ(ok("entries", s),
            Json::array({Json::array({"drawer", true}), Json::array({"printer", {{"kind", "tcp"}, {"port", 9100}}})}));
  EXPECT_EQ(ok("length", s), 2);
  EXPECT_EQ(ok("delete", {{"path", "settings.json"}, {"key", "drawer"}}), true);
  EXPECT_EQ(ok("delete", {{"path", "settings.json"}, {"key", "drawer"}}), false);

  running.reset();
  running = start();
  EXPECT_EQ(ok("get_store", s), nullptr) << "a new run loads a store on first use";
  EXPECT_EQ(ok("entries", s), Json::array({Json::array({"printer", {{"kind", "tcp"}, {"port", 9100}}})}));
  EXPECT_EQ(ok("get_store", s), "settings.json");
}

TEST_F(Store, DefaultsFillAStoreWithoutAFileAndResetGoesBackToThem) {
  const Json s = {{"path", "till.json"}};
  ok("load", {{"path", "till.json"}, {"defaults", {{"currency", "EUR"}}}});
  EXPECT_EQ(ok("get", {{"path", "till.json"}, {"key", "currency"}}), "EUR");
  ok("set", {{"path", "till.json"}, {"key", "currency"}, {"value", "CHF"}});
  ok("clear", s);
  EXPECT_EQ(ok("length", s), 0);
  EXPECT_EQ(on_disk("till.json"), "{}");
  ok("reset", s);
  EXPECT_EQ(Json::parse(on_disk("till.json")), (Json{{"currency", "EUR"}}));

  // Defaults never hide what the file holds.
  write("kept.json", R"({"currency":"GBP"})");
  ok("load", {{"path", "kept.json"}, {"defaults", {{"currency", "EUR"}}}});
  EXPECT_EQ(ok("get", {{"path", "kept.json"}, {"key", "currency"}}), "GBP");
  EXPECT_EQ(error("load", {{"path", "new.json"}, {"defaults", Json::array()}}),
            "the defaults of a store must be a JSON object");
}

TEST_F(Store, ACorruptFileIsReportedAndNeverEmptied) {
  for (std::string_view text : {"{\"a\": 1", "[1, 2]", "\"text\"", ""}) {
    SCOPED_TRACE(text);
    write("broken.json", text);
    std::string why = error("load", {{"path", "broken.json"}});
    EXPECT_NE(why.find(file("broken.json").string()), std::string::npos) << why;
    EXPECT_NE(why.find("it was left as it is"), std::string::npos) << why;
    // A change to the store cannot replace the file either.
    error("set", {{"path", "broken.json"}, {"key", "a"}, {"value", 2}});
    error("clear", {{"path", "broken.json"}});
    EXPECT_EQ(on_disk("broken.json"), text);
  }

  // Mended on disk, the store loads; a later corruption is refused by reload
  // and the values in memory stay.
  write("broken.json", R"({"a":1})");
  EXPECT_EQ(ok("get", {{"path", "broken.json"}, {"key", "a"}}), 1);
  write("broken.json", "nope");
  error("reload", {{"path", "broken.json"}});
  EXPECT_EQ(ok("get", {{"path", "broken.json"}, {"key", "a"}}), 1);
  EXPECT_EQ(on_disk("broken.json"), "nope");
  // save writes what is in memory, by the page's explicit wish.
  ok("save", {{"path", "broken.json"}});
  EXPECT_EQ(on_disk("broken.json"), R"({"a":1})");
  write("broken.json", R"({"a":3})");
  ok("reload", {{"path", "broken.json"}});
  EXPECT_EQ(ok("get", {{"path", "broken.json"}, {"key", "a"}}), 3);
}

TEST_F(Store, NamesThatCouldReachAnotherFileAreRefused) {
  for (std::string name :
       std::vector<std::string>{"", ".json", ".window-state.json", "../x.json", "a/b.json", "/tmp/x.json", "settings",
                                "settings.txt", "store", "a b.json", std::string(125, 'a') + ".json"}) {
    SCOPED_TRACE(name);
    std::string why = error("set", {{"path", name}, {"key", "k"}, {"value", 1}});
    EXPECT_TRUE(why.starts_with("the store name `" + name + "` is not allowed")) << why;
  }
  EXPECT_EQ(ok("load", {{"path", std::string(123, 'a') + ".json"}}), std::string(123, 'a') + ".json");
  EXPECT_EQ(ok("load", {{"path", "Till-2_b.v1.json"}}), "Till-2_b.v1.json");
}

TEST_F(Store, AFailedWriteKeepsTheStoreAsItWas) {
  ok("set", {{"path", "s.json"}, {"key", "a"}, {"value", 1}});
  // A folder where the temporary file would go makes the write fail.
  std::filesystem::create_directory(file("s.json.tmp"));
  std::string why = error("set", {{"path", "s.json"}, {"key", "a"}, {"value", 2}});
  EXPECT_TRUE(why.starts_with("the store file " + file("s.json").string() + " could not be written: ")) << why;
  EXPECT_EQ(ok("get", {{"path", "s.json"}, {"key", "a"}}), 1);
  EXPECT_EQ(on_disk("s.json"), R"({"a":1})");
}

TEST_F(Store, ArgumentsAreReadWithTheBridgesTexts) {
  EXPECT_EQ(error("get", {{"path", "s.json"}}),
            "invalid args `key` for command `plugin:store|get`: command plugin:store|get missing required key key");
  EXPECT_EQ(error("set", {{"path", 3}, {"key", "k"}, {"value", 1}}),
            "invalid args `path` for command `plugin:store|set`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(error("set", {{"path", "s.json"}, {"key", "k"}}),
            "invalid args `value` for command `plugin:store|set`: command plugin:store|set missing required key value");
}

}  // namespace
