/*
 * Builds the --version answer from the program's own file. FileVersion reads the file's resources,
 * takes the string table of the first listed translation and returns its "FileVersion" entry,
 * falling back to "<info not available>" at each missing step. AnswerHelpOrVersion names the file
 * to read through sys::ModuleFileName when that is not empty, else through argv[0].
 */
#include "platform/resources/program_info.h"

#include <filesystem>
#include <iostream>

#include "platform/resources/resources.h"
#include "platform/system/system_info.h"

namespace qx::res {
namespace {

std::string FileVersion(const std::filesystem::path& file) {
  const std::optional<Resources> resources = ReadResources(file);
  // Only the first translation is consulted; the string tables of later translations are never
  // searched, even when they hold a FileVersion.
  if (!resources || !resources->version || resources->version->translations.empty()) return "<info not available>";
  const VersionResource& version = *resources->version;
  const auto table = version.stringTables.find(TableKey(version.translations.front()));
  if (table == version.stringTables.end()) return "<info not available>";
  const auto entry = table->second.find("FileVersion");
  return entry == table->second.end() ? "<info not available>" : entry->second;
}

}  // namespace

std::string VersionLine(std::string_view program_file) {
  const std::filesystem::path file(program_file);
  return file.filename().string() + " " + FileVersion(file);
}

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view usage) {
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help") {
    std::cout << usage << std::flush;
    return 0;
  }
  if (arg == "--version") {
    const std::string self = sys::ModuleFileName();
    // An empty module file name falls back to argv[0]; either way VersionLine prints only the file
    // name part of the path.
    std::cout << VersionLine(self.empty() ? argv[0] : self) << std::endl;
    return 0;
  }
  return std::nullopt;
}

}  // namespace qx::res
