#include "platform/eventlog/message_file.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/registry/string_text.h"
#include "platform/resources/resources.h"

namespace qx::evt {
namespace {

constexpr std::uint16_t kUsEnglish = 1033;

std::string ReadMessageFileName(std::string_view source) {
  // A reader must not bring an empty settings store into being.
  std::error_code ec;
  if (!std::filesystem::exists(reg::StorePath(), ec)) return {};
  reg::Key key;
  if (reg::OpenKey(reg::Hive::LocalMachine, SourceKeyPath(source), reg::Access::Read, key) != reg::kSuccess) {
    return {};
  }
  std::uint32_t size = 0;
  if (reg::QueryValue(key, "EventMessageFile", nullptr, nullptr, &size) != reg::kSuccess) return {};
  std::vector<std::uint8_t> data(size);
  if (reg::QueryValue(key, "EventMessageFile", nullptr, data.data(), &size) != reg::kSuccess) return {};
  return reg::StringText(data);
}

std::string MessageFileName(std::string_view source) {
  try {
    return ReadMessageFileName(source);
  } catch (const reg::StoreError&) {
    return {};  // without the settings store an entry still shows its strings
  }
}

std::optional<std::string> FindMessage(const res::Resources& resources, std::uint32_t event_id) {
  std::optional<std::string> other_language;
  for (const res::MessageTable& table : resources.messageTables) {
    const auto message = table.messages.find(event_id);
    if (message == table.messages.end()) continue;
    if (table.language == kUsEnglish) return message->second;
    if (!other_language) other_language = message->second;
  }
  return other_language;
}

// Message files are program files that do not change while they are named,
// so their tables are kept. A file without them is asked again next time: it
// may be one that is being installed.
std::optional<std::string> MessageInFile(const std::string& file, std::uint32_t event_id) {
  static std::mutex mutex;
  static std::map<std::string, res::Resources> cache;
  const std::lock_guard lock(mutex);
  auto cached = cache.find(file);
  if (cached == cache.end()) {
    auto resources = res::ReadResources(file);
    if (!resources) return std::nullopt;
    cached = cache.emplace(file, std::move(*resources)).first;
  }
  return FindMessage(cached->second, event_id);
}

}  // namespace

std::optional<std::string> RegisteredMessage(std::string_view source, std::uint32_t event_id) {
  const std::string file = MessageFileName(source);
  if (file.empty()) return std::nullopt;
  return MessageInFile(file, event_id);
}

}  // namespace qx::evt
