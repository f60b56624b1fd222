// For tests: a fixed local time zone (central European, with summer time)
// while the object lives, so local-time texts are known in advance.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qx::qxevents {

class CentralEuropeanTime {
 public:
  CentralEuropeanTime() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  ~CentralEuropeanTime() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  CentralEuropeanTime(const CentralEuropeanTime&) = delete;
  CentralEuropeanTime& operator=(const CentralEuropeanTime&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace qx::qxevents
