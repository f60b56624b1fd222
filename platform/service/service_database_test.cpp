/*
 * Tests the service database: what an install writes and in which order, reading it back, single
 * installation, removal with subkeys, and which names are refused.
 */
#include "platform/service/service_database.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/registry/registry.h"
#include "platform/service/service_control.h"
#include "platform/system/test_sysroot.h"

namespace qx::svc {
namespace {

// Builds the four little-endian bytes that WriteDword stores, so 2 becomes 02 00 00 00.
std::vector<uint8_t> Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// gtest builds a new fixture for each test, so each test gets its own TestSysroot.
class ServiceDatabaseTest : public ::testing::Test {
 protected:
  sys::TestSysroot root_;
};

TEST_F(ServiceDatabaseTest, RegistersAnAutomaticOwnProcessServiceUnderLocalSystem) {
  EXPECT_FALSE(ServiceExists("Svc"));
  CreateServiceEntry("Svc", {"My Service", "/opt/bin/svc"});

  // The key is created as Svc, opened here as svc and read back below as SVC, so these lookups
  // expect case not to matter.
  reg::Key key;
  ASSERT_EQ(reg::OpenKey(reg::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\svc", reg::Access::Read, key),
            reg::kSuccess);
  std::vector<std::pair<std::string, reg::ValueType>> seen;
  std::map<std::string, std::vector<uint8_t>> data;
  for (const reg::Value& value : reg::ListValues(key)) {
    seen.emplace_back(value.name, value.type);
    data[value.name] = value.data;
  }
  // The test expects the values listed in write order with ImagePath last, the order that keeps a
  // half-written entry from counting as a service.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, reg::ValueType>>{{"DisplayName", reg::kRegSz},
                                                                       {"Type", reg::kRegDword},
                                                                       {"Start", reg::kRegDword},
                                                                       {"ErrorControl", reg::kRegDword},
                                                                       {"ObjectName", reg::kRegSz},
                                                                       {"ImagePath", reg::kRegSz}}));
  EXPECT_EQ(data["Type"], Dword(0x10));
  EXPECT_EQ(data["Start"], Dword(2));
  EXPECT_EQ(data["ErrorControl"], Dword(1));
  EXPECT_EQ(data["ObjectName"], reg::StringData("LocalSystem"));

  const std::optional<ServiceEntry> entry = ReadServiceEntry("SVC");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->display_name, "My Service");
  EXPECT_EQ(entry->image_path, "/opt/bin/svc");
}

TEST_F(ServiceDatabaseTest, AServiceIsInstalledOnceAndRemovedWithItsSubkeys) {
  CreateServiceEntry("Svc", {"My Service", "/opt/bin/svc"});
  // A second install fails and leaves the first entry's program path in place.
  EXPECT_THROW(CreateServiceEntry("Svc", {"Other", "/opt/bin/other"}), ServiceError);
  EXPECT_EQ(ReadServiceEntry("Svc")->image_path, "/opt/bin/svc");

  // A Parameters subkey shows that removal deletes the whole tree, not just an empty key.
  reg::Key parameters;
  ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, ServiceKeyPath("Svc") + "\\Parameters", nullptr, parameters),
            reg::kSuccess);
  DeleteServiceEntry("Svc");
  EXPECT_FALSE(ServiceExists("Svc"));
  EXPECT_THROW(DeleteServiceEntry("Svc"), ServiceError);
  EXPECT_THROW(RequireServiceEntry("Svc"), ServiceError);
}

// A key holding only DisplayName, as an interrupted install might leave, must not count as a
// service.
TEST_F(ServiceDatabaseTest, AKeyWithoutImagePathIsNoService) {
  reg::Key key;
  ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, ServiceKeyPath("Half"), nullptr, key), reg::kSuccess);
  const auto data = reg::StringData("Half done");
  reg::SetValue(key, "DisplayName", reg::kRegSz, data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_FALSE(ServiceExists("Half"));
}

TEST_F(ServiceDatabaseTest, RefusesNamesThatAreNoFileNames) {
  // Empty, dot, dot-dot, separators, a tab and a 257-character name all throw rather than reading
  // as absent.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "tab\there"}) {
    EXPECT_THROW(ServiceExists(name), ServiceError) << name;
  }
  EXPECT_THROW(ServiceExists(std::string(257, 'x')), ServiceError);
}

}  // namespace
}  // namespace qx::svc
