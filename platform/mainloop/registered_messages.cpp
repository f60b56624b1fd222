// Registered message numbers: one process-wide table keyed by the name
// upper-cased, so every party that registers a name gets the same number.
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/mainloop/mainloop.h"
#include "platform/text/text.h"

namespace qx::ml {
namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;

struct RegisteredMessages {
  std::mutex mutex;
  std::unordered_map<std::string, UINT> numbers;
  UINT next = kFirstRegistered;
};

RegisteredMessages& Registered() {
  static RegisteredMessages* const table = new RegisteredMessages;
  return *table;
}

}  // namespace

// 0 when the range is used up, as for an empty name: no number is there to give.
UINT RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  std::string key = text::UpperCase(name);
  auto& table = Registered();
  std::lock_guard lock(table.mutex);
  if (const auto it = table.numbers.find(key); it != table.numbers.end()) return it->second;
  if (table.next > kLastRegistered) return 0;
  table.numbers.emplace(std::move(key), table.next);
  return table.next++;
}

}  // namespace qx::ml
