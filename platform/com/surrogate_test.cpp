// Instances in surrogate processes: the class's AppID names the host, the
// caller gets the component's proxy, processes are reused, and a surrogate
// that crashes, overruns a limit or stops answering costs that instance
// only, with a plain reason.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/apartment.h"
#include "platform/com/com_error.h"
#include "platform/com/create_instance.h"
#include "platform/com/server_registration.h"
#include "platform/com/surrogate_pool.h"
#include "platform/com/test_component.h"
#include "platform/com/test_registry.h"
#include "platform/registry/registry.h"
#include "platform/system/test_sysroot.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds expect different endings below: a fault is reported and exits with code 1, and
// no address-space limit applies.
#define QX_ADDRESS_SANITIZER 1
#endif

namespace qx::com {
namespace {

using namespace test;

const std::string kComponent = QXCOM_TESTCOMPONENT;
const std::string kSurrogate = QXCOM_SURROGATE;
// The AppID key is named after the class id itself, because SetUp writes kTestClassId as the
// class's AppID value.
const std::string kAppKey = std::string("AppID\\") + kTestClassId;

// On failure, ASSERT_EQ returns only from this void helper and the test goes on, failed.
void WriteNamedText(const std::string& key_path, const std::string& name, const std::string& value) {
  reg::Key key;
  ASSERT_EQ(reg::CreateKey(reg::Hive::ClassesRoot, key_path, nullptr, key), reg::kSuccess);
  const std::vector<uint8_t> data = reg::StringData(value);
  ASSERT_EQ(reg::SetValue(key, name, reg::kRegSz, data.data(), static_cast<uint32_t>(data.size())), reg::kSuccess);
}

// Holds one instance and releases it at scope exit, so the tests' blocks decide when a surrogate
// goes back to the pool; a ComError from creation propagates to the test.
struct Greeter {
  explicit Greeter(ClassContext context = ClassContext::kAny)
      : p(static_cast<ITestGreeter*>(CoCreateInstance(kTestClassId, context))) {}
  ~Greeter() { p->Release(); }
  std::string Ask(const char* request) { return p->Ask(request); }
  ITestGreeter* p;
};

class SurrogateTest : public ::testing::Test {
 protected:
  // The 256 MB and 1 s limits written here are the numbers quoted in the expected failure texts of
  // the ending test.
  void SetUp() override {
    ASSERT_EQ(CoInitialize(), S_OK);
    RegisterServer(kComponent);
    WriteNamedText(std::string("CLSID\\") + kTestClassId, "AppID", kTestClassId);
    WriteNamedText(kAppKey, kDllSurrogateValue, kSurrogate);
    WriteNamedText(kAppKey, kMemoryLimitValue, "256");
    // With a 1 s processor limit, Receive allows 2 × 1 + 2 = 4 s of real time, hence "did not
    // answer within 4 s" for "hang".
    WriteNamedText(kAppKey, kCpuLimitValue, "1");
  }
  void TearDown() override { CoUninitialize(); }
  sys::TestSysroot root_;
};

TEST_F(SurrogateTest, InstanceRunsInAReusedSurrogateAndInProcessOnRequest) {
  std::string first_pid;
  {
    Greeter greeter;
    EXPECT_STREQ(greeter.p->Greeting(), kGreeting);
    first_pid = greeter.Ask("pid");
    EXPECT_NE(first_pid, std::to_string(::getpid()));
  }
  {
    Greeter again;
    EXPECT_EQ(again.Ask("pid"), first_pid) << "the released instance's process is reused";
    // While `again` holds the reused process, the pool has none idle for this spec, so Acquire
    // starts another.
    Greeter beside;  // a second instance at the same time needs a process of its own
    EXPECT_NE(beside.Ask("pid"), first_pid);
  }
  // In process, the library's own Greeter answers "in process" to every request.
  Greeter local(ClassContext::kInProcess);
  EXPECT_EQ(local.Ask("pid"), "in process");
}

TEST_F(SurrogateTest, EachWayOfEndingIsNamedAndTheNextInstanceIsServed) {
  struct Case {
    const char* request;
    std::string failure;
  };
#ifdef QX_ADDRESS_SANITIZER  // the sanitizer reports the fault and exits
  const std::string crashed = "failed: ended with exit code 1";
#else
  const std::string crashed = "failed: killed by signal 11";
#endif
  // Each case ends or strains a surrogate, and a fresh instance must still be served right after
  // it.
  std::vector<Case> cases = {
      {"crash", crashed},
      {"spin", "failed: used more than 1 s of processor time"},
      {"hang", "failed: did not answer within 4 s"},
      {"nest 50000", "nested"},  // some 30 MB of stack: room enough
  };
#ifndef QX_ADDRESS_SANITIZER  // no address-space limit under the sanitizer
  cases.push_back({"allocate", "failed: used more than 256 MB"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Greeter greeter;
    EXPECT_EQ(greeter.Ask(c.request), c.failure);
    // Only failed cases are asked again: the instance's process is expected to keep its failure
    // text for every later call.
    if (c.failure.starts_with("failed")) {
      EXPECT_EQ(greeter.Ask("greet"), c.failure) << "a dead instance stays dead";
    }
    Greeter next;
    EXPECT_EQ(next.Ask("greet"), kGreeting);
  }
}

TEST_F(SurrogateTest, SurrogateHasNoNetwork) {
  Greeter greeter;
  // The surrogate is expected to be refused an AF_INET socket, and the proxy returns the error
  // text.
  EXPECT_EQ(greeter.Ask("connect"), "Permission denied");
}

TEST_F(SurrogateTest, MissingHostIsAClearError) {
  // The path does not exist, so Start's access check fails with ENOENT before any spawn, giving
  // the message checked below.
  WriteNamedText(kAppKey, kDllSurrogateValue, (root_.path() / "no-such-host").string());
  try {
    Greeter greeter;
    FAIL() << "created without a surrogate";
  } catch (const ComError& error) {
    EXPECT_EQ(error.failure(), ComFailure::kSurrogateFailed);
    EXPECT_EQ(std::string(error.what()),
              "Cannot start the surrogate " + (root_.path() / "no-such-host").string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace qx::com
