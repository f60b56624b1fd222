/*
 * Fills the eleven version strings of TCEVersionInfo from a module file's version resource. A
 * table of entry names and member pointers lets one loop serve every field. The constructor reads
 * the running module, and GetInfo can be called again for another path, overwriting the listed
 * fields each time.
 */
#include "service/version_info.h"

#include "platform/resources/resources.h"
#include "platform/system/system_info.h"

namespace qx {

// The eleven standard entries the reader takes; SpecialBuild is not one.
const TCEVersionInfo::Entry TCEVersionInfo::kEntries[11] = {
    {"Comments", &TCEVersionInfo::FComments},
    {"CompanyName", &TCEVersionInfo::FCompanyName},
    {"FileDescription", &TCEVersionInfo::FFileDescription},
    {"FileVersion", &TCEVersionInfo::FFileVersion},
    {"InternalName", &TCEVersionInfo::FInternalName},
    {"LegalCopyright", &TCEVersionInfo::FLegalCopyright},
    {"LegalTrademarks", &TCEVersionInfo::FLegalTrademarks},
    {"OriginalFilename", &TCEVersionInfo::FOriginalFilename},
    {"PrivateBuild", &TCEVersionInfo::FPrivateBuild},
    {"ProductName", &TCEVersionInfo::FProductName},
    {"ProductVersion", &TCEVersionInfo::FProductVersion},
};

TCEVersionInfo::TCEVersionInfo() { GetInfo(sys::ModuleFileName()); }

void TCEVersionInfo::GetInfo(const std::string& path) {
  FSpecialBuild.clear();
  const auto resources = res::ReadResources(path);
  // Without a translation there is no table to read, as good as no resource.
  if (!resources || !resources->version || resources->version->translations.empty()) {
    // With no resource, no version or no translation, every listed field gets this marker, and
    // FSpecialBuild stays cleared.
    for (const Entry& entry : kEntries) this->*entry.field = "<info not available>";
    return;
  }
  const res::VersionResource& version = *resources->version;
  // Only the first translation's table is looked up. If it is absent, each field is left empty
  // rather than given the marker.
  const auto table = version.stringTables.find(res::TableKey(version.translations.front()));
  for (const Entry& entry : kEntries) {
    std::string& field = this->*entry.field;
    field.clear();
    if (table == version.stringTables.end()) continue;
    const auto text = table->second.find(entry.name);
    if (text != table->second.end()) field = text->second;
  }
}

}  // namespace qx
