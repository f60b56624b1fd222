/*
 * Builds the operator's message after a refused write by ruling out causes in order. It first
 * checks the rights on the store's folder and file. Next it tries to open the store by creating
 * the settings key. If both pass, it reports a refusal with no known cause. Every message starts
 * with kNotSaved.
 */
#include "admin/store_problem.h"

#include <QFileInfo>
#include <QString>
#include <filesystem>

#include "common/settings_keys.h"
#include "platform/registry/registry.h"

namespace qx::admin {
namespace {

constexpr char kNotSaved[] = "Inställningarna kunde inte sparas: ";

// QFileInfo asks the system about this user's rights, not the mode bits.
bool MayWrite(const std::filesystem::path& store) {
  const QFileInfo folder(QString::fromStdString(store.parent_path().string()));
  const QFileInfo file(QString::fromStdString(store.string()));
  if (!folder.exists()) return true;  // created on the first write
  // Creating or replacing a file needs both write and search (execute) rights on its folder.
  if (!folder.isWritable() || !folder.isExecutable()) return false;
  return !file.exists() || file.isWritable();
}

}  // namespace

std::string WhyStoreRefusedWrite() {
  const std::string store = reg::StorePath();
  if (!MayWrite(store)) return kNotSaved + ("du saknar behörighet att ändra inställningsfilen " + store + ".");
  try {
    reg::Key key;
    // Creating the key opens the store. A StoreError here means the store itself cannot be used.
    reg::CreateKey(reg::Hive::LocalMachine, settings::kKey, nullptr, key);
  } catch (const reg::StoreError& error) {
    return kNotSaved + ("inställningsfilen är skadad eller kan inte användas (" + std::string(error.what()) + ").");
  }
  return kNotSaved + ("inställningsfilen " + store + " tog inte emot ändringarna.");
}

}  // namespace qx::admin
