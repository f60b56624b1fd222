/*
 * Carries out each qxreg operation on the settings store through the reg:: calls, turning every
 * failing status into a std::runtime_error whose plain message main prints. Query builds its whole
 * listing in a string before writing any of it, so a failure partway prints only the error. Add,
 * delete and export ask on stdin before overwriting or deleting unless /f or /y is given, and
 * first check what they can, so a missing key or value fails before the question. Import parses
 * the entire file before touching the store, then applies its keys in file order.
 */
#include "platform/registry/qxreg/commands.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "platform/registry/qxreg/file_io.h"
#include "platform/registry/qxreg/key_name.h"
#include "platform/registry/qxreg/reg_file.h"
#include "platform/registry/qxreg/value_text.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace qx::qxreg {
namespace {

// ---- the store ----

std::string StatusText(reg::Status status) {
  // Known statuses get a fixed sentence; any other status keeps its number in the message.
  switch (status) {
    case reg::kFileNotFound:
      return "The system was unable to find the specified registry key or value.";
    case reg::kAccessDenied:
      return "Access is denied.";
    case reg::kInvalidParameter:
      return "A key path or value name is malformed or too long.";
    case reg::kKeyDeleted:
      return "The key was deleted by someone else meanwhile.";
    default:
      return "The registry operation failed with error " + std::to_string(status) + ".";
  }
}

// Every store failure leaves through here as std::runtime_error, which main catches and prints
// after ERROR:.
[[noreturn]] void Fail(reg::Status status) { throw std::runtime_error(StatusText(status)); }

void Check(reg::Status status) {
  if (status != reg::kSuccess) Fail(status);
}

// For deletions whose goal is that something is gone.
void CheckUnlessMissing(reg::Status status) {
  // Only kFileNotFound is forgiven; every other failing status still throws through Check.
  if (status != reg::kFileNotFound) Check(status);
}

reg::Key OpenKey(const KeyName& name, reg::Access access) {
  reg::Key key;
  Check(reg::OpenKey(name.hive, name.path, access, key));
  return key;
}

reg::Key CreateKey(const KeyName& name) {
  reg::Key key;
  Check(reg::CreateKey(name.hive, name.path, nullptr, key));
  return key;
}

void SetValue(const reg::Key& key, const reg::Value& value) {
  Check(reg::SetValue(key, value.name, value.type, value.data.data(), static_cast<uint32_t>(value.data.size())));
}

// A missing key and a missing value both answer false without throwing, while any other failure
// throws; the size-only QueryValue call asks for no type or data, only whether the value can be
// found.
bool ValueExists(const KeyName& name, std::string_view value_name) {
  reg::Key key;
  const reg::Status opened = reg::OpenKey(name.hive, name.path, reg::Access::Read, key);
  if (opened == reg::kFileNotFound) return false;
  Check(opened);
  uint32_t size = 0;
  const reg::Status queried = reg::QueryValue(key, value_name, nullptr, nullptr, &size);
  if (queried == reg::kFileNotFound) return false;
  Check(queried);
  return true;
}

// Visits the key, then each subkey's tree in name order.
void ForEachKey(const KeyName& name, const std::function<void(const KeyName&, const reg::Key&)>& visit) {
  // The parent key stays open while its subtrees are visited; a subkey that cannot be opened
  // throws and ends the whole walk.
  const reg::Key key = OpenKey(name, reg::Access::Read);
  visit(name, key);
  for (const auto& subkey : reg::ListSubKeys(key)) ForEachKey(SubKey(name, subkey), visit);
}

// ---- the operator ----

std::string DisplayName(const std::string& value_name) { return value_name.empty() ? "(Default)" : value_name; }

// Four-space indents separate the name, the type name and the displayed data; the unnamed value
// shows as (Default).
std::string ValueLine(const reg::Value& value) {
  return "    " + DisplayName(value.name) + "    " + TypeName(value.type) + "    " +
         DisplayData(value.type, value.data) + '\n';
}

// Names are compared with text::SameText, the comparison ParseRoot uses for roots in any letter
// case; the pointer points into values, so it is valid only while that vector lives.
const reg::Value* FindValue(const std::vector<reg::Value>& values, std::string_view name) {
  const auto found =
      std::find_if(values.begin(), values.end(), [&](const reg::Value& v) { return text::SameText(v.name, name); });
  return found == values.end() ? nullptr : &*found;
}

// No answer at all (no terminal, input at its end) is a failure, not a "no":
// a script that forgot the switch must not read as having succeeded.
bool Confirmed(const std::string& question, std::string_view skip_switch) {
  // Flushed so that the question shows before the read blocks.
  std::cout << question << ' ' << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << '\n';
    throw std::runtime_error("No answer could be read; give " + std::string(skip_switch) + " to go ahead without asking.");
  }
  // Spaces, tabs and a trailing '\r' are trimmed, so "  YES\r" becomes YES and counts as yes; an
  // empty line or any other word counts as no.
  const size_t start = answer.find_first_not_of(" \t\r");
  answer = start == std::string::npos ? "" : answer.substr(start, answer.find_last_not_of(" \t\r") + 1 - start);
  return text::SameText(answer, "y") || text::SameText(answer, "yes");
}

// Cancelling is not an error: the exit code is 0, the same as success.
int Canceled() {
  std::cout << "The operation was canceled by the user.\n";
  return 0;
}

int Succeeded() {
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// ---- query ----

std::string KeyListing(const KeyName& name, const std::optional<std::string>& value_name) {
  // With a value name only that value is shown, and a missing one reports the same not-found text
  // as a missing key; without one, the values come first, then, after a blank line only when there
  // are any, the full names of the direct subkeys.
  const reg::Key key = OpenKey(name, reg::Access::Read);
  const std::vector<reg::Value> values = reg::ListValues(key);
  std::string out = '\n' + FullKeyName(name) + '\n';
  if (value_name) {
    const reg::Value* value = FindValue(values, *value_name);
    if (!value) Fail(reg::kFileNotFound);
    return out + ValueLine(*value) + '\n';
  }
  for (const auto& value : values) out += ValueLine(value);
  const std::vector<std::string> subkeys = reg::ListSubKeys(key);
  if (!subkeys.empty()) out += '\n';
  for (const auto& subkey : subkeys) out += FullKeyName(SubKey(name, subkey)) + '\n';
  return out + '\n';
}

std::string TreeListing(const KeyName& name) {
  std::string out;
  // Each key in the tree is printed as its own block of full name and values, so subkey names are
  // not listed separately.
  ForEachKey(name, [&](const KeyName& at, const reg::Key& key) {
    out += '\n' + FullKeyName(at) + '\n';
    for (const auto& value : reg::ListValues(key)) out += ValueLine(value);
  });
  return out + '\n';
}

std::string SearchListing(const KeyName& name, const std::string& value_name) {
  std::string out;
  int matches = 0;
  // Only keys holding a value of that name appear, and the count line is always written, so a
  // search that finds nothing ends with "0 match(es) found."; with /ve the name is empty and
  // unnamed values are searched for.
  ForEachKey(name, [&](const KeyName& at, const reg::Key& key) {
    const std::vector<reg::Value> values = reg::ListValues(key);
    if (const reg::Value* value = FindValue(values, value_name)) {
      out += '\n' + FullKeyName(at) + '\n' + ValueLine(*value);
      ++matches;
    }
  });
  return out + "\nEnd of search: " + std::to_string(matches) + " match(es) found.\n";
}

// ---- delete ----

int DeleteOneValue(const KeyName& name, const std::string& value_name, bool force) {
  const reg::Key key = OpenKey(name, reg::Access::ReadWrite);
  uint32_t size = 0;
  // Checking the value first makes a missing value fail before the question rather than after a
  // yes.
  Check(reg::QueryValue(key, value_name, nullptr, nullptr, &size));
  if (!force && !Confirmed("Delete the registry value " + DisplayName(value_name) + " (Yes/No)?", "/f")) return Canceled();
  Check(reg::DeleteValue(key, value_name));
  return Succeeded();
}

int DeleteAllValues(const KeyName& name, bool force) {
  const reg::Key key = OpenKey(name, reg::Access::ReadWrite);
  if (!force && !Confirmed("Delete all values under the registry key " + FullKeyName(name) + " (Yes/No)?", "/f")) {
    return Canceled();
  }
  // Values are listed before deleting; one already gone is skipped through CheckUnlessMissing,
  // while any other failure stops the loop with the earlier values already deleted.
  for (const auto& value : reg::ListValues(key)) CheckUnlessMissing(reg::DeleteValue(key, value.name));
  return Succeeded();
}

int DeleteKeyTree(const KeyName& name, bool force) {
  // SplitParent needs a path below the root, so the root is refused before anything else.
  if (name.path.empty()) throw std::invalid_argument("A root key cannot be deleted.");
  OpenKey(name, reg::Access::Read);  // a missing key is an error before any question
  if (!force && !Confirmed("Delete the registry key " + FullKeyName(name) + " (Yes/No)?", "/f")) return Canceled();
  const auto [parent, leaf] = SplitParent(name);
  // The tree is removed through its parent opened for writing, with the key's own name as the
  // leaf: for HKLM\A\B the parent is HKLM\A and the leaf B.
  Check(reg::DeleteTree(OpenKey(parent, reg::Access::ReadWrite), leaf));
  return Succeeded();
}

// ---- import ----

void DeleteTreeIfPresent(const KeyName& name) {
  // For a [-KEY] entry the goal is absence, so a missing parent and a missing key both count as
  // done; ParsedKey already refuses a root, which keeps SplitParent's precondition.
  const auto [parent, leaf] = SplitParent(name);
  reg::Key key;
  const reg::Status opened = reg::OpenKey(parent.hive, parent.path, reg::Access::ReadWrite, key);
  if (opened == reg::kFileNotFound) return;
  Check(opened);
  CheckUnlessMissing(reg::DeleteTree(key, leaf));
}

// Values are set or deleted in file order, so a later line for the same name wins; a value
// deletion accepts a value that is already gone.
void Apply(const RegFileKey& entry) {
  if (entry.remove) {
    DeleteTreeIfPresent(entry.key);
    return;
  }
  const reg::Key key = CreateKey(entry.key);
  for (const auto& value : entry.values) {
    if (value.remove) {
      CheckUnlessMissing(reg::DeleteValue(key, value.value.name));
    } else {
      SetValue(key, value.value);
    }
  }
}

}  // namespace

int Query(const Arguments& args) {
  // ParseArguments rejects missing operands, so operands[0] is present in every operation.
  const KeyName name = ParseKeyName(args.operands[0]);
  const std::optional<std::string> value_name = args.ValueName();
  // Without /s one key is listed; /s with a value name searches the tree for it; /s alone lists
  // the whole tree.
  if (!args.Has("s")) {
    std::cout << KeyListing(name, value_name);
  } else if (value_name) {
    std::cout << SearchListing(name, *value_name);
  } else {
    std::cout << TreeListing(name);
  }
  return 0;
}

int Add(const Arguments& args) {
  const KeyName name = ParseKeyName(args.operands[0]);
  const std::optional<std::string> value_name = args.ValueName();
  // With no value name the command only creates the key, so the value options have nothing to
  // apply to and are refused.
  if (!value_name) {
    if (args.Has("t") || args.Has("d") || args.Has("s")) {
      throw std::invalid_argument("/t, /d and /s need /v NAME or /ve.");
    }
    CreateKey(name);
    return Succeeded();
  }
  // REG_SZ is the default type; the /s separator applies to REG_MULTI_SZ alone and defaults to the
  // two characters backslash and zero, as the usage text shows.
  const reg::ValueType type = args.Has("t") ? ParseTypeName(*args.Get("t")) : reg::kRegSz;
  if (args.Has("s") && type != reg::kRegMultiSz) throw std::invalid_argument("/s is for REG_MULTI_SZ data only.");
  const reg::Value value{*value_name, type, ParseData(type, args.Get("d").value_or(""), args.Get("s").value_or("\\0"))};
  // The question is asked only when the value already exists, since otherwise nothing is
  // overwritten.
  if (!args.Has("f") && ValueExists(name, value.name) &&
      !Confirmed("Value " + DisplayName(value.name) + " exists, overwrite(Yes/No)?", "/f")) {
    return Canceled();
  }
  // The key is created only here, after any question, so a cancelled add leaves the store
  // untouched.
  SetValue(CreateKey(name), value);
  return Succeeded();
}

int Delete(const Arguments& args) {
  const KeyName name = ParseKeyName(args.operands[0]);
  const bool force = args.Has("f");
  // /va is tried before a value name, though ParseArguments refuses the two together; with
  // neither, the whole key tree is deleted.
  if (args.Has("va")) return DeleteAllValues(name, force);
  if (const auto value_name = args.ValueName()) return DeleteOneValue(name, *value_name, force);
  return DeleteKeyTree(name, force);
}

int Export(const Arguments& args) {
  const KeyName name = ParseKeyName(args.operands[0]);
  const std::string& file = args.operands[1];
  std::vector<RegFileKey> keys;
  // The tree is read into memory and formatted before any question, so a name FormatRegFile cannot
  // write fails before the operator is asked and before the file is touched.
  ForEachKey(name, [&](const KeyName& at, const reg::Key& key) {
    RegFileKey entry{at, false, {}};
    for (auto& value : reg::ListValues(key)) entry.values.push_back({std::move(value), false});
    keys.push_back(std::move(entry));
  });
  const std::string content = FormatRegFile(keys);
  // exists only decides whether to ask; ReplaceFile writes the same way whether or not the file
  // was there.
  if (!args.Has("y") && std::filesystem::exists(file) &&
      !Confirmed("File " + file + " already exists. Overwrite (Yes/No)?", "/y")) {
    return Canceled();
  }
  ReplaceFile(file, content);
  return Succeeded();
}

int Import(const Arguments& args) {
  const std::string& file = args.operands[0];
  std::vector<RegFileKey> keys;
  try {
    keys = ParseRegFile(ReadWholeFile(file));
  } catch (const std::invalid_argument& fault) {
    throw std::invalid_argument(file + ", " + fault.what());
  }
  // A store failure while applying stops at that key, with the keys before it already changed.
  for (const auto& key : keys) Apply(key);
  return Succeeded();
}

}  // namespace qx::qxreg
