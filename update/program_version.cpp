/*
 * Turns a program file into the number the update compares: the digits of its ProductVersion, or
 * else its modification time packed into bit fields.
 */
#include "update/program_version.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "common/int_text.h"
#include "common/version_info.h"

namespace qx {

std::int32_t GetFileDateStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 1;
  std::tm local{};
  if (!::localtime_r(&st.st_mtime, &local)) return 1;
  // For 2024-03-05 14:07:09 this is 44 << 25 | 3 << 21 | 5 << 16 | 14 << 11 | 7 << 5 | 4; odd
  // seconds round down.
  const auto stamp = static_cast<std::uint32_t>(local.tm_year + 1900 - 1980) << 25 |
                     static_cast<std::uint32_t>(local.tm_mon + 1) << 21 |
                     static_cast<std::uint32_t>(local.tm_mday) << 16 |
                     static_cast<std::uint32_t>(local.tm_hour) << 11 |
                     static_cast<std::uint32_t>(local.tm_min) << 5 | static_cast<std::uint32_t>(local.tm_sec / 2);
  return static_cast<std::int32_t>(stamp);
}

std::int32_t ProgramVersionNumber(const std::string& path) {
  VersionInfo info;
  info.GetInfo(path);
  std::string digits = info.ProductVersion();
  std::erase(digits, '.');
  const std::int32_t number = StrToIntDef(digits, 1);
  // A ProductVersion that really reads "1" also takes the date stamp.
  return number == 1 ? GetFileDateStamp(path) : number;
}

}  // namespace qx
