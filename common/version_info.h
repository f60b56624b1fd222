// VersionInfo: the version strings of a program file, as the component
// version probe and the update worker read them.
#pragma once

#include <string>

namespace qx {

class VersionInfo {
 public:
  // Reads the running program's own version resource.
  VersionInfo();

  // Reads the strings of the first translation listed in the file's version
  // resource; an entry the table lacks reads as "". Without a version
  // resource every field reads "<info not available>", SpecialBuild "".
  void GetInfo(const std::string& path);

  const std::string& Comments() const { return FComments; }
  const std::string& CompanyName() const { return FCompanyName; }
  const std::string& FileDescription() const { return FFileDescription; }
  const std::string& FileVersion() const { return FFileVersion; }
  const std::string& InternalName() const { return FInternalName; }
  const std::string& LegalCopyright() const { return FLegalCopyright; }
  const std::string& LegalTrademarks() const { return FLegalTrademarks; }
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  const std::string& PrivateBuild() const { return FPrivateBuild; }
  const std::string& ProductName() const { return FProductName; }
  const std::string& ProductVersion() const { return FProductVersion; }
  // Not among the entries read: always "".
  const std::string& SpecialBuild() const { return FSpecialBuild; }

 private:
  struct Entry {
    const char* name;
    std::string VersionInfo::*field;
  };
  static const Entry kEntries[11];

  std::string FComments;
  std::string FCompanyName;
  std::string FFileDescription;
  std::string FFileVersion;
  std::string FInternalName;
  std::string FLegalCopyright;
  std::string FLegalTrademarks;
  std::string FOriginalFilename;
  std::string FPrivateBuild;
  std::string FProductName;
  std::string FProductVersion;
  std::string FSpecialBuild;
};

}  // namespace qx
