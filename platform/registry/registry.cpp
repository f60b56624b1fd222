/*
 * Implements the registry calls over a SQLite database at StorePath: keys form a tree in table
 * keys linked by parent, values sit in vals under their key, and both are matched through an
 * upper-cased copy of the name, so lookups ignore case while the stored name keeps its case. Each
 * call gets its StoreConnection through Db; opening one turns on foreign keys, so deleting a key
 * row cascades to its subkeys and values, and makes sure HKEY_LOCAL_MACHINE and its
 * SOFTWARE\Classes exist. HKEY_CLASSES_ROOT resolves to that Classes key and every other hive to
 * the HKEY_LOCAL_MACHINE root. A Key holds only hive, row id and access, so calls that find
 * nothing, and calls that write, check whether the row still exists and return kKeyDeleted if not.
 */
#include "platform/registry/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"
#include "platform/system/sysroot.h"
#include "platform/text/text.h"

namespace qx::reg {

// Creates Key handles and reads their row id and access from Key's own members, so handles made
// here carry a row id of the keys table.
struct KeyAccess {
  static Key Make(Hive hive, int64_t id, Access access) {
    Key key;
    key.hive_ = hive;
    key.id_ = id;
    key.access_ = access;
    return key;
  }
  static int64_t Id(const Key& key) { return key.id_; }
  static bool Writable(const Key& key) { return key.access_ == Access::ReadWrite; }
};

namespace {

using sql::Statement;
using sql::Transaction;

constexpr int kSchemaVersion = 1;
// Both limits are in UTF-16 units, as counted by Utf16Length: 255 for each key path component and
// 16383 for a value name.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

// UNIQUE on name_fold makes two siblings, or two values of one key, that differ only in case
// impossible. The hive root row has a NULL parent, which is why EnsureKey matches with IS.
// AUTOINCREMENT keeps value ids growing and unreused, so ordering by id is insertion order.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  name_fold TEXT NOT NULL,
  UNIQUE(parent, name_fold));
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  name_fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, name_fold));
)sql";

// Upper-casing is what makes name_fold compare names without regard to case.
std::string Fold(std::string_view name) { return text::UpperCase(name); }

// A character outside the BMP counts as two units, é as one.
size_t Utf16Length(std::string_view s) { return text::Utf8ToUtf16(s).size(); }

// This thread's connection to the store, with the ids of the hives' roots.
class StoreConnection : public sql::Connection {
 public:
  explicit StoreConnection(std::string path)
      : sql::Connection(std::move(path), {"registry store", &sql::MakeError<StoreError>}) {
    // SQLite applies ON DELETE CASCADE only on connections with foreign_keys on, and key deletion
    // relies on it.
    Exec("PRAGMA foreign_keys=ON");
    CreateSchema();
  }

  int64_t root_id() const { return root_id_; }
  int64_t classes_id() const { return classes_id_; }

 private:
  void CreateSchema();
  int64_t EnsureKey(std::optional<int64_t> parent, std::string_view name);

  int64_t root_id_ = 0;
  int64_t classes_id_ = 0;
};

// One write transaction, so the schema and the fixed keys appear together; EnsureKey finds
// existing rows, so reopening the store reuses the same ids. classes_id_ is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
void StoreConnection::CreateSchema() {
  Transaction tx(*this, Transaction::Mode::Write);
  ApplySchema(kSchemaVersion, kSchema);
  root_id_ = EnsureKey(std::nullopt, "HKEY_LOCAL_MACHINE");
  classes_id_ = EnsureKey(EnsureKey(root_id_, "SOFTWARE"), "Classes");
  tx.Commit();
}

// Leaving parameter 1 unbound makes it NULL, so with no parent the lookup matches the root through
// "parent IS NULL" and the insert stores a NULL parent. Returns the found id or the new row's id.
int64_t StoreConnection::EnsureKey(std::optional<int64_t> parent, std::string_view name) {
  const std::string fold = Fold(name);
  Statement find(*this, "SELECT id FROM keys WHERE parent IS ? AND name_fold=?");
  if (parent) find.Bind(1, *parent);
  find.BindText(2, fold);
  if (find.Step()) return find.Int(0);
  Statement insert(*this, "INSERT INTO keys(parent, name, name_fold) VALUES(?,?,?)");
  if (parent) insert.Bind(1, *parent);
  insert.BindText(2, name).BindText(3, fold);
  insert.Step();
  return LastInsertId();
}

StoreConnection& Db() { return sql::ThreadConnection<StoreConnection>(StorePath()); }

// Splits "A\B\C\" into components; nullopt when a component is empty or too long.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  // Only one trailing backslash is removed: "A\" gives {"A"}, while "A\\" keeps an empty last part
  // and fails. An empty path gives no parts, which means the starting key itself.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // A leading or doubled backslash produces the empty part that makes the whole path invalid.
    if (part.empty() || Utf16Length(part) > kMaxKeyNameChars) return std::nullopt;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

int64_t HiveRoot(StoreConnection& db, Hive hive) {
  return hive == Hive::ClassesRoot ? db.classes_id() : db.root_id();
}

std::optional<int64_t> FindChild(StoreConnection& db, int64_t parent, std::string_view name) {
  Statement find(db, "SELECT id FROM keys WHERE parent=? AND name_fold=?");
  find.Bind(1, parent).BindText(2, Fold(name));
  if (find.Step()) return find.Int(0);
  return std::nullopt;
}

// Stops at the first part that has no match and returns nullopt; an empty list returns from
// itself.
std::optional<int64_t> Walk(StoreConnection& db, int64_t from, const std::vector<std::string>& parts) {
  std::optional<int64_t> id = from;
  for (const auto& part : parts) {
    id = FindChild(db, *id, part);
    if (!id) break;
  }
  return id;
}

bool KeyExists(StoreConnection& db, int64_t id) {
  Statement find(db, "SELECT 1 FROM keys WHERE id=?");
  find.Bind(1, id);
  return find.Step();
}

// The status for "nothing found" on an open key: the key itself may be gone.
Status Missing(StoreConnection& db, const Key& key, Status otherwise) {
  return KeyExists(db, KeyAccess::Id(key)) ? otherwise : kKeyDeleted;
}

bool ValueNameValid(std::string_view name) { return Utf16Length(name) <= kMaxValueNameChars; }

// A missing file counts as private, since it exposes nothing (the -wal and -shm files may not
// exist yet); any other stat failure counts as not private. Private means no group or other
// permission bits.
bool ModeIsPrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return (st.st_mode & 077) == 0;
}

bool StoreIsPrivate() {
  const std::string db = StorePath();
  // Covers the system root folder, the database and the -wal and -shm files SQLite keeps beside
  // it.
  return ModeIsPrivate(sys::SystemRoot().string()) && ModeIsPrivate(db) && ModeIsPrivate(db + "-wal") &&
         ModeIsPrivate(db + "-shm");
}

// Returns 0 or an errno. 07700 keeps the owner bits and the setuid, setgid and sticky bits and
// clears the rest: 0644 becomes 0600, 0755 becomes 0700.
int MakePrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if ((st.st_mode & 077) == 0) return 0;
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0 ? 0 : errno;
}

// sql takes the key id and an OFFSET of index; no row means kNoMoreItems, or kKeyDeleted if the
// key is gone. buffer_chars counts UTF-16 units including the terminating zero, so a three-unit
// name needs 4, and name is assigned only on kSuccess.
Status EnumName(const Key& key, uint32_t index, uint32_t buffer_chars, std::string& name, const char* sql) {
  if (!key.IsOpen()) return kInvalidParameter;
  StoreConnection& db = Db();
  Statement list(db, sql);
  list.Bind(1, KeyAccess::Id(key)).Bind(2, static_cast<int64_t>(index));
  if (!list.Step()) return Missing(db, key, kNoMoreItems);
  std::string found = list.Text(0);
  if (Utf16Length(found) + 1 > buffer_chars) return kMoreData;
  name = std::move(found);
  return kSuccess;
}

}  // namespace

std::string StorePath() { return (sys::SystemRoot() / "registry.db").string(); }

// UTF-16LE followed by one zero unit: "def" gives 8 bytes, "" gives {0, 0}.
std::vector<uint8_t> StringData(std::string_view text) {
  const std::u16string wide = text::Utf8ToUtf16(text);
  std::vector<uint8_t> data;
  data.reserve((wide.size() + 1) * 2);
  for (char16_t c : wide) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.insert(data.end(), {0, 0});
  return data;
}

// mkdir succeeds only when it creates the folder, and only a new folder is handed over with
// GiveToFolderOwner; if that throws, EPERM is returned and initialized_ stays false. An existing
// path is accepted as it is, provided it is a directory. RestrictToOwner depends on initialized_.
int KeySecurity::Initialize() {
  const std::string root = sys::SystemRoot().string();
  if (::mkdir(root.c_str(), 0700) == 0) {
    try {
      sys::GiveToFolderOwner(root);
    } catch (const std::runtime_error&) {
      return EPERM;  // the folder would shut its owner's service out
    }
  } else if (errno != EEXIST) {
    return errno;
  }
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  initialized_ = true;
  return 0;
}

// Returns EINVAL until Initialize has succeeded, and the first errno from MakePrivate otherwise;
// missing or already private paths are left alone.
int KeySecurity::RestrictToOwner() {
  if (!initialized_) return EINVAL;
  const std::string db = StorePath();
  for (const std::string& path : {sys::SystemRoot().string(), db, db + "-wal", db + "-shm"}) {
    if (const int err = MakePrivate(path)) return err;
  }
  return 0;
}

// The handle is closed first, so any failure leaves it closed. The walk runs inside a read
// transaction, an empty path opens the hive root, and the handle carries the requested access
// unchanged.
Status OpenKey(Hive hive, std::string_view path, Access access, Key& key) {
  key.Close();
  const auto parts = SplitPath(path);
  if (!parts) return kInvalidParameter;
  StoreConnection& db = Db();
  Transaction tx(db, Transaction::Mode::Read);
  const auto id = Walk(db, HiveRoot(db, hive), *parts);
  if (!id) return kFileNotFound;
  key = KeyAccess::Make(hive, *id, access);
  return kSuccess;
}

// Walks the parts that already exist, then inserts the rest in the same write transaction: with A
// existing, "A\B\C" stops at index 1 and inserts B, then C under it. The privacy check is made
// only when something must be created and security is given, and a kAccessDenied return comes
// before any insert. The handle is always ReadWrite.
Status CreateKey(Hive hive, std::string_view path, const KeySecurity* security, Key& key) {
  key.Close();
  const auto parts = SplitPath(path);
  if (!parts) return kInvalidParameter;
  StoreConnection& db = Db();
  Transaction tx(db, Transaction::Mode::Write);
  int64_t id = HiveRoot(db, hive);
  size_t i = 0;
  for (; i < parts->size(); ++i) {
    const auto child = FindChild(db, id, (*parts)[i]);
    if (!child) break;
    id = *child;
  }
  if (i < parts->size()) {
    if (security && !StoreIsPrivate()) return kAccessDenied;
    for (; i < parts->size(); ++i) {
      Statement insert(db, "INSERT INTO keys(parent, name, name_fold) VALUES(?,?,?)");
      insert.Bind(1, id).BindText(2, (*parts)[i]).BindText(3, Fold((*parts)[i]));
      insert.Step();
      id = db.LastInsertId();
    }
  }
  tx.Commit();
  key = KeyAccess::Make(hive, id, Access::ReadWrite);
  return kSuccess;
}

// With size but no data, *size gets the byte count; data without size is refused. When size is
// given, *size is set to the full count before the buffer is checked, so a kMoreData caller learns
// how much to allocate. *type is set even when kMoreData follows.
Status QueryValue(const Key& key, std::string_view name, ValueType* type, uint8_t* data, uint32_t* size) {
  if (!key.IsOpen() || (data && !size)) return kInvalidParameter;
  StoreConnection& db = Db();
  Statement find(db, "SELECT type, data FROM vals WHERE key=? AND name_fold=?");
  find.Bind(1, KeyAccess::Id(key)).BindText(2, Fold(name));
  if (!find.Step()) return Missing(db, key, kFileNotFound);
  if (type) *type = static_cast<ValueType>(find.Int(0));
  const std::vector<uint8_t> bytes = find.Blob(1);
  if (!size) return kSuccess;
  const uint32_t available = *size;
  *size = static_cast<uint32_t>(bytes.size());
  if (!data) return kSuccess;
  if (bytes.size() > available) return kMoreData;
  std::copy(bytes.begin(), bytes.end(), data);
  return kSuccess;
}

Status SetValue(const Key& key, std::string_view name, ValueType type, const uint8_t* data, uint32_t size) {
  // Null data is allowed only for an empty value; the name length is counted in UTF-16 units.
  if (!key.IsOpen() || !ValueNameValid(name) || (size && !data)) return kInvalidParameter;
  if (!KeyAccess::Writable(key)) return kAccessDenied;
  StoreConnection& db = Db();
  Transaction tx(db, Transaction::Mode::Write);
  if (!KeyExists(db, KeyAccess::Id(key))) return kKeyDeleted;
  // Rewriting keeps the row, so the value keeps its place and its name's case.
  Statement upsert(db,
                   "INSERT INTO vals(key, name, name_fold, type, data) VALUES(?,?,?,?,?) "
                   "ON CONFLICT(key, name_fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  upsert.Bind(1, KeyAccess::Id(key)).BindText(2, name).BindText(3, Fold(name)).Bind(4, static_cast<int64_t>(type));
  upsert.BindBlob(5, data, size);
  upsert.Step();
  tx.Commit();
  return kSuccess;
}

// Changes() of zero means no value of that name was deleted, so Missing decides between
// kFileNotFound and kKeyDeleted.
Status DeleteValue(const Key& key, std::string_view name) {
  if (!key.IsOpen()) return kInvalidParameter;
  if (!KeyAccess::Writable(key)) return kAccessDenied;
  StoreConnection& db = Db();
  Statement del(db, "DELETE FROM vals WHERE key=? AND name_fold=?");
  del.Bind(1, KeyAccess::Id(key)).BindText(2, Fold(name));
  del.Step();
  if (db.Changes() == 0) return Missing(db, key, kFileNotFound);
  return kSuccess;
}

// Ordering by id lists values in the order they were first set, since rewriting keeps the row.
Status EnumValue(const Key& key, uint32_t index, uint32_t name_buffer_chars, std::string& name) {
  return EnumName(key, index, name_buffer_chars, name,
                  "SELECT name FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
}

// Subkeys come in case-insensitive order by their folded names, the same order ListSubKeys uses.
Status EnumKey(const Key& key, uint32_t index, uint32_t name_buffer_chars, std::string& name) {
  return EnumName(key, index, name_buffer_chars, name,
                  "SELECT name FROM keys WHERE parent=? ORDER BY name_fold, name LIMIT 1 OFFSET ?");
}

namespace {

// An empty subkey is refused, so a handle cannot delete the key it names. The hive root and the
// Classes key are refused as targets. Without with_subkeys any child key blocks the delete with
// kKeyHasChildren; values never block it, and the cascade removes them together with any subkeys.
Status DeleteSubKey(const Key& key, std::string_view subkey, bool with_subkeys) {
  if (!key.IsOpen()) return kInvalidParameter;
  const auto parts = SplitPath(subkey);
  if (!parts || parts->empty()) return kInvalidParameter;
  StoreConnection& db = Db();
  Transaction tx(db, Transaction::Mode::Write);
  if (!KeyExists(db, KeyAccess::Id(key))) return kKeyDeleted;
  const auto id = Walk(db, KeyAccess::Id(key), *parts);
  if (!id) return kFileNotFound;
  if (*id == db.root_id() || *id == db.classes_id()) return kAccessDenied;
  if (!with_subkeys) {
    Statement children(db, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
    children.Bind(1, *id);
    if (children.Step()) return kKeyHasChildren;
  }
  Statement del(db, "DELETE FROM keys WHERE id=?");
  del.Bind(1, *id);
  del.Step();
  tx.Commit();
  return kSuccess;
}

}  // namespace

Status DeleteKey(const Key& key, std::string_view subkey) { return DeleteSubKey(key, subkey, false); }

Status DeleteTree(const Key& key, std::string_view subkey) { return DeleteSubKey(key, subkey, true); }

// Values in insertion order; a closed handle gives an empty list, as it does for a deleted key,
// whose rows the cascade has removed.
std::vector<Value> ListValues(const Key& key) {
  std::vector<Value> values;
  if (!key.IsOpen()) return values;
  Statement list(Db(), "SELECT name, type, data FROM vals WHERE key=? ORDER BY id");
  list.Bind(1, KeyAccess::Id(key));
  while (list.Step()) {
    values.push_back({list.Text(0), static_cast<ValueType>(list.Int(1)), list.Blob(2)});
  }
  return values;
}

std::vector<std::string> ListSubKeys(const Key& key) {
  std::vector<std::string> names;
  if (!key.IsOpen()) return names;
  Statement list(Db(), "SELECT name FROM keys WHERE parent=? ORDER BY name_fold, name");
  list.Bind(1, KeyAccess::Id(key));
  while (list.Step()) names.push_back(list.Text(0));
  return names;
}

}  // namespace qx::reg
