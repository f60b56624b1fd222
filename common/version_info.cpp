/*
 * Fills VersionInfo's string fields from a program file's version resource. A table pairs each
 * standard entry name with a pointer to the member that receives it, so GetInfo fills every field
 * in one loop. The constructor runs GetInfo on the path sys::ModuleFileName returns.
 */
#include "common/version_info.h"

#include "platform/resources/resources.h"
#include "platform/system/system_info.h"

namespace qx {

// The eleven standard entries the reader takes; SpecialBuild is not one.
const VersionInfo::Entry VersionInfo::kEntries[11] = {
    {"Comments", &VersionInfo::FComments},
    {"CompanyName", &VersionInfo::FCompanyName},
    {"FileDescription", &VersionInfo::FFileDescription},
    {"FileVersion", &VersionInfo::FFileVersion},
    {"InternalName", &VersionInfo::FInternalName},
    {"LegalCopyright", &VersionInfo::FLegalCopyright},
    {"LegalTrademarks", &VersionInfo::FLegalTrademarks},
    {"OriginalFilename", &VersionInfo::FOriginalFilename},
    {"PrivateBuild", &VersionInfo::FPrivateBuild},
    {"ProductName", &VersionInfo::FProductName},
    {"ProductVersion", &VersionInfo::FProductVersion},
};

VersionInfo::VersionInfo() { GetInfo(sys::ModuleFileName()); }

void VersionInfo::GetInfo(const std::string& path) {
  // No entry writes this field, so it is cleared on each call to keep an earlier read from
  // showing.
  FSpecialBuild.clear();
  const auto resources = res::ReadResources(path);
  // Without a translation there is no table to read, as good as no resource.
  if (!resources || !resources->version || resources->version->translations.empty()) {
    // Every field is overwritten here, so values from an earlier successful read do not survive.
    for (const Entry& entry : kEntries) this->*entry.field = "<info not available>";
    return;
  }
  const res::VersionResource& version = *resources->version;
  // Only the first listed translation's table is looked up. If it is absent, the loop below leaves
  // each field "" rather than "<info not available>".
  const auto table = version.stringTables.find(res::TableKey(version.translations.front()));
  for (const Entry& entry : kEntries) {
    std::string& field = this->*entry.field;
    // Cleared before the lookup, so an entry missing from this table reads "" instead of the
    // previous file's value.
    field.clear();
    if (table == version.stringTables.end()) continue;
    const auto text = table->second.find(entry.name);
    if (text != table->second.end()) field = text->second;
  }
}

}  // namespace qx
