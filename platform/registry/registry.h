// The settings store: a registry of keys and typed values kept in one SQLite
// database, <sysroot>/registry.db, shared by every program and thread.
//
// It keeps the observable rules of the Windows registry that the system's
// code relies on: keys and value names are case-insensitive and
// case-preserving; a value keeps its type and raw bytes (REG_SZ as UTF-16LE
// with its terminating zero); values enumerate in creation order and a
// rewritten value keeps its place; subkeys enumerate by name; caller-sized
// buffers fail with kMoreData. HKEY_CLASSES_ROOT is a view of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
//
// Ordinary outcomes (missing key, buffer too small, end of enumeration) are
// Status codes with the Windows error numbers. A store that cannot be opened
// or is damaged throws StoreError, whose message names the file; it is never
// recreated or emptied behind the caller's back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sqlite/database_error.h"

namespace qx::reg {

enum class Hive { LocalMachine, ClassesRoot };

enum ValueType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

enum Status : long {
  kSuccess = 0,
  kFileNotFound = 2,       // key or value does not exist
  kAccessDenied = 5,       // key opened for reading only, or protection refused
  kInvalidParameter = 87,  // malformed key path or name
  kMoreData = 234,         // caller's buffer too small
  kNoMoreItems = 259,      // end of an enumeration
  kKeyDeleted = 1018,      // the open key was deleted meanwhile
  kKeyHasChildren = 1020,  // DeleteKey on a key with subkeys
};

class StoreError : public sql::DatabaseError {
 public:
  using sql::DatabaseError::DatabaseError;
};

enum class Access { Read, ReadWrite };

// An open key. Closing is automatic; a closed or default Key is not open.
class Key {
 public:
  Key() = default;
  bool IsOpen() const { return id_ != 0; }
  void Close() { id_ = 0; }
  Hive hive() const { return hive_; }

 private:
  friend struct KeyAccess;
  Hive hive_ = Hive::LocalMachine;
  int64_t id_ = 0;
  Access access_ = Access::Read;
};

// Protection asked for a key that is being created. All keys live in one
// file, so the one protection the store grants is "owner only": the store's
// folder and files accessible to their owner alone.
class KeySecurity {
 public:
  // Finds the store's folder; returns 0 or an errno value.
  int Initialize();
  // Takes every right away from group and others; returns 0 or an errno value.
  int RestrictToOwner();

 private:
  bool initialized_ = false;
};

// Key paths use '\' between components; one trailing '\' is allowed; an
// empty path names the hive's root.
Status OpenKey(Hive hive, std::string_view path, Access access, Key& key);
// Creates the key with all missing parents, or opens it, for reading and
// writing. With security, the key is refused (kAccessDenied) unless the store
// is owner-only; existing keys keep their protection.
Status CreateKey(Hive hive, std::string_view path, const KeySecurity* security, Key& key);

// Windows query semantics: data may be null to learn the size; when *size is
// too small the result is kMoreData and *size holds the size needed.
Status QueryValue(const Key& key, std::string_view name, ValueType* type, uint8_t* data, uint32_t* size);
Status SetValue(const Key& key, std::string_view name, ValueType type, const uint8_t* data, uint32_t size);
Status DeleteValue(const Key& key, std::string_view name);

// Enumerate by index; name_buffer_chars counts UTF-16 units including the
// terminating zero, so a name must be shorter than the buffer to fit.
Status EnumValue(const Key& key, uint32_t index, uint32_t name_buffer_chars, std::string& name);
Status EnumKey(const Key& key, uint32_t index, uint32_t name_buffer_chars, std::string& name);

// Deletes a subkey of key that has no subkeys of its own.
Status DeleteKey(const Key& key, std::string_view subkey);
// Deletes a subkey with everything below it.
Status DeleteTree(const Key& key, std::string_view subkey);

// Conveniences for tools that show or copy whole keys.
struct Value {
  std::string name;
  ValueType type = kRegNone;
  std::vector<uint8_t> data;
};
std::vector<Value> ListValues(const Key& key);        // creation order
std::vector<std::string> ListSubKeys(const Key& key);  // by name, ignoring case

// REG_SZ bytes for a text: UTF-16LE with the terminating zero.
std::vector<uint8_t> StringData(std::string_view text);

// Path of the database file of the current system root.
std::string StorePath();

}  // namespace qx::reg
