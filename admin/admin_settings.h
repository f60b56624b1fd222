// The settings the window edits, loaded from and saved to the settings
// store apart from any widget.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qx::admin {

struct AdminSettings {
  int icon_placement = 1;  // index of "Ikontyp"; -1 selects no entry
  std::string backup_folder;
  std::string extensions;
  int telnet_port = 23;
  std::vector<std::string> folders;  // the paths shown, in list order
};

// Missing or unreadable values give their defaults; a folder value that
// cannot be read is an empty entry.
AdminSettings LoadSettings();

// A save the store did not take; the message is a plain Swedish sentence
// for the operator.
class SaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the folder list and writes every value, in the order the service
// expects to find them. Stops at the first write the store refuses and
// throws SaveError naming the reason; throws std::runtime_error when the
// store's protection cannot be prepared.
void SaveSettings(const AdminSettings& settings);

// The unlock password, compared exactly.
bool IsAdminPassword(std::string_view given);

}  // namespace qx::admin
