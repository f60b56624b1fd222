#include "platform/com/apartment.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com_error.h"

namespace qx::com {
namespace {

TEST(ApartmentTest, CountsInitialisationsPerThread) {
  EXPECT_THROW(RequireInitialized(), ComError);
  EXPECT_EQ(CoInitialize(), S_OK);
  EXPECT_EQ(CoInitialize(), S_FALSE);

  // Another thread starts from nothing and does not disturb this one's count.
  std::thread([] {
    EXPECT_THROW(RequireInitialized(), ComError);
    EXPECT_EQ(CoInitialize(), S_OK);
    CoUninitialize();
  }).join();

  CoUninitialize();
  EXPECT_NO_THROW(RequireInitialized());  // one CoInitialize is still open
  CoUninitialize();
  EXPECT_THROW(RequireInitialized(), ComError);
  EXPECT_EQ(CoInitialize(), S_OK);  // a balanced thread starts over
  CoUninitialize();
}

TEST(ApartmentTest, UnbalancedCallsAreErrors) {
  try {
    RequireInitialized();
    FAIL() << "no error without CoInitialize";
  } catch (const ComError& error) {
    EXPECT_EQ(error.failure(), ComFailure::kNotInitialized);
    EXPECT_STREQ(error.what(), "CoInitialize has not been called");
  }
  EXPECT_THROW(CoUninitialize(), ComError);
  EXPECT_EQ(CoInitialize(), S_OK);  // the refused call took nothing away
  CoUninitialize();
}

}  // namespace
}  // namespace qx::com
