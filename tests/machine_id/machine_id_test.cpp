#include "machine_id/machine_id.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using machine_id::app_specific_uuid;
using machine_id::IdentifierSources;
using machine_id::read_platform_uuid;

// Computed independently: `openssl dgst -sha256 -mac HMAC -macopt hexkey:<key>`
// over the id, first 16 bytes, version 4 and variant bits set.
constexpr const char* kFixtureMachineId = "0123456789abcdef0123456789abcdef";
constexpr const char* kFixtureUuid = "b85423d2-d033-4bab-b20d-1a19fdd1cc4b";

// 8-4-4-4-12 lower-case hex digits, version 4, RFC 4122 variant.
bool is_version4_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

class MachineIdTest : public testing::Test {
 protected:
  IdentifierSources sources() const { return {temp_.path() / "product_uuid", temp_.path() / "machine-id"}; }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(temp_.path() / name, std::ios::binary) << bytes;
  }

  testing_support::TempFolder temp_{"machine-id"};
};

TEST(AppSpecificUuid, IsAStableVersion4UuidThatHidesTheMachineId) {
  EXPECT_EQ(app_specific_uuid(kFixtureMachineId), kFixtureUuid);
  const std::string other = app_specific_uuid("3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_TRUE(is_version4_uuid(kFixtureUuid));
  EXPECT_TRUE(is_version4_uuid(other)) << other;
  EXPECT_NE(other, kFixtureUuid);
}

TEST_F(MachineIdTest, HardwareUuidWinsWhenReadable) {
  put("product_uuid", " 4C4C4544-0042-3510-8052-B4C04F394D32\n");
  put("machine-id", std::string(kFixtureMachineId) + "\n");
  EXPECT_EQ(read_platform_uuid(sources()), "4C4C4544-0042-3510-8052-B4C04F394D32");
}

TEST_F(MachineIdTest, FallsBackToTheDerivedIdentifier) {
  struct Case {
    const char* label;
    std::optional<std::string> hardware;  // nothing: no such file
    std::optional<std::string> machine;
    std::optional<std::string> expected;
  };
  const std::string id = kFixtureMachineId;
  const Case cases[] = {
      {"no hardware uuid", std::nullopt, id + "\n", kFixtureUuid},
      {"hardware uuid too short", "abc\n", id + "\n", kFixtureUuid},
      {"hardware uuid blank", " \n", id, kFixtureUuid},
      {"no source", std::nullopt, std::nullopt, std::nullopt},
      {"machine id too short", std::nullopt, "1234567\n", std::nullopt},
      {"machine id empty", "", "", std::nullopt},
      {"eight bytes are enough", "12345678", std::nullopt, "12345678"},
      {"invalid UTF-8 is replaced", "abcdefgh\xFF", std::nullopt, "abcdefgh\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    fs::remove(temp_.path() / "product_uuid");
    fs::remove(temp_.path() / "machine-id");
    if (c.hardware) put("product_uuid", *c.hardware);
    if (c.machine) put("machine-id", *c.machine);
    EXPECT_EQ(read_platform_uuid(sources()), c.expected) << c.label;
  }
}

TEST_F(MachineIdTest, AnUnreadableHardwareSourceIsSkipped) {
  fs::create_directory(temp_.path() / "product_uuid");
  put("machine-id", kFixtureMachineId);
  EXPECT_EQ(read_platform_uuid(sources()), kFixtureUuid);
}

}  // namespace
