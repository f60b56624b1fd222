// The operator console: login, screens and commands, run on each
// connection's own thread.
#include "service/telnet_console.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/date_time.h"
#include "common/service_settings.h"
#include "platform/text/text.h"
#include "service/vestrand_thumbwell.h"

namespace qx {
namespace {

void WriteStartScreen(telnet::Connection& c) {
  c.WriteLn(std::string("Vestrand Thumbwell version: ") + kServiceVersion);
  c.WriteLn();
  c.WriteLn();
  c.WriteLn("Select Action below");
  c.WriteLn();
  c.WriteLn("Press 0 to view this start screen with settings");
  c.WriteLn("Press 1 to view monitored folders");
  c.WriteLn("Press 2 to reread monitored folders from registry");
  c.WriteLn("Press 3 to update all monitored folders (make take a long time)");
  c.WriteLn();
  c.WriteLn("Settings");
  c.WriteLn();
  const bool in_file = ServiceSettings::IconPlacement() == 1;
  c.WriteLn(std::string("ICONS are created as separate *.tmb file = ") + (in_file ? "NO" : "YES"));
  c.WriteLn(std::string("ICONS are created in the DICOMDir-file = ") + (in_file ? "YES" : "NO"));
  c.WriteLn();
  c.WriteLn("Press T to toggle option");
  c.WriteLn();
  c.WriteLn();
  c.WriteLn("Files with the following extensions are treated as DICOMDir-files");
  c.WriteLn();
  c.WriteLn(ServiceSettings::DicomFileExts());
  c.WriteLn("(;; = files without an extension)");
  c.WriteLn();
  c.WriteLn();
  c.WriteLn("Backupfolder to store original DICOMDir-files");
  c.WriteLn();
  c.WriteLn(ServiceSettings::BackupFolder());
  c.WriteLn();
}

void WriteFolderList(telnet::Connection& c, const std::vector<std::string>& names) {
  c.WriteLn("Monitored Folders");
  c.WriteLn();
  for (const std::string& name : names) c.WriteLn(ServiceSettings::MonitoredFolder(name));
  c.WriteLn();
}

void WriteRefreshed(telnet::Connection& c) {
  c.WriteLn();
  c.WriteLn("Monitored Folders Refreshed!");
  c.WriteLn();
}

}  // namespace

telnet::ServerEvents TelnetConsole::Events() {
  telnet::ServerEvents events;
  events.authentication = [this](telnet::Connection& c, const std::string& user, const std::string& password) {
    return Authentication(c, user, password);
  };
  events.execute = [this](telnet::Connection& c) { Execute(c); };
  events.exception = [this](telnet::Connection& c, const std::exception& e) { ConnectionException(c, e); };
  events.listen_exception = [this](const std::exception& e) { ListenException(e); };
  events.login_failed = [this](telnet::Connection& c, const std::string& user) { LoginFailed(c, user); };
  return events;
}

TelnetConsole::TelnetConsole(TVestrandThumbwell& module) : module_(module), server_(Events()) {
  server_.LoginMessage = kTelnetLoginMessage;
}

void TelnetConsole::Start() {
  const int port = ServiceSettings::TelnetPort();
  ServiceSettings::SetTelnetPort(server_.Port());
  try {
    if (server_.Active()) server_.SetActive(false);
    server_.SetPort(static_cast<std::uint16_t>(port));
    server_.SetAddress(ServiceSettings::TelnetAddress());
    const std::string as_set = std::to_string(server_.Port());
    // Kept on purpose: logged before the bind, so a port that cannot be
    // opened shows as this entry followed by the error
    // (APortThatCannotBeOpenedLeavesTheDefault).
    module_.Logg("TelnetServer active on port " + as_set, ltInfo);
    server_.SetActive(true);
    ServiceSettings::SetTelnetPort(server_.Port());
  } catch (const std::exception& e) {
    module_.Logg("Error starting Telnetserver on port: " + std::to_string(port) + ": " + e.what(), ltError);
  }
}

// Deactivating waits for the connections' threads, and one of them may be
// waiting for the main thread (a refresh stops and starts watchers there):
// on the main thread the wait keeps serving it.
void TelnetConsole::Deactivate() {
  if (!ml::IsMainThread()) {
    server_.SetActive(false);
    return;
  }
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    server_.SetActive(false);
    done = true;
    ml::WakeMainThread();
  });
  ml::WaitServingSends([&] { return done.load(); });
  stopper.join();
}

bool TelnetConsole::Authentication(telnet::Connection& AContext, const std::string& AUsername,
                                   const std::string& APassword) {
  // The login lives in the settings. Kept on purpose: name and password are
  // compared ignoring case, as operators have always typed them
  // (test_the_login_comes_from_the_settings).
  const ConsoleLogin login = ServiceSettings::TelnetLogin();
  if (text::UpperCase(AUsername) != text::UpperCase(login.username)) return false;
  if (text::UpperCase(APassword) != text::UpperCase(login.password)) return false;
  {
    const std::lock_guard lock(last_username_lock_);
    last_username_ = AUsername;
  }
  AContext.Write(AUsername);
  AContext.WriteLn(", Welcome to Vestrand Thumbwell Telnet Server.");
  AContext.WriteLn();
  ShowScreen(AContext, "1");
  return true;
}

void TelnetConsole::Execute(telnet::Connection& AContext) {
  try {
    AContext.Write("Command>");
    const std::string command = text::LowerCase(AContext.ReadLn());
    if (command == "exit" || command == "logout") {
      AContext.Disconnect();
    } else if (text::UpperCase(command) == "T") {
      Toggle(AContext);
    } else if (command == "0") {
      ShowScreen(AContext, "1");
    } else if (command == "1") {
      ShowScreen(AContext, "2");
    } else if (command == "2") {
      Reread(AContext);
      WriteRefreshed(AContext);
    } else if (command == "3") {
      Refresh(AContext);
    }
  } catch (const std::exception& e) {
    // Kept on purpose: a client that drops the connection is a counted
    // error too (test_a_dropped_connection_is_logged).
    ++module_.ErrorCount;
    module_.Logg(std::string("Error in TelnetServerExecute: ") + e.what(), ltError);
  }
}

// The reread belongs to the main thread, which owns the watchers; the turn
// keeps it apart from other operators' commands and the service's own.
void TelnetConsole::Reread(telnet::Connection&) {
  const WatcherGate::Turn turn(module_.FWatcherGate);
  if (!turn) throw std::runtime_error("The service is stopping");
  ml::SendToMainThread([this] { module_.RereadMonitoredFolders(); });
}

void TelnetConsole::Toggle(telnet::Connection& AContext) {
  ServiceSettings::SetIconPlacement(ServiceSettings::IconPlacement() == 1 ? 0 : 1);
  Reread(AContext);
  ShowScreen(AContext, "1");
  WriteRefreshed(AContext);
}

void TelnetConsole::Refresh(telnet::Connection& AContext) {
  AContext.WriteLn();
  AContext.WriteLn("Updating folders, please wait...");
  AContext.WriteLn("Start time: " + DateTimeText(module_.Clock()));
  {
    const WatcherGate::Turn turn(module_.FWatcherGate);
    if (!turn) throw std::runtime_error("The service is stopping");
    for (std::size_t i = 0; i < module_.Watchers.Count(); ++i) {
      const std::int32_t made = module_.Watchers[i].UpdateAllObjects();
      AContext.WriteLn(module_.Watchers[i].Folder + " updated. " + std::to_string(made) + " ICONs generated.");
    }
  }
  AContext.WriteLn();
  AContext.WriteLn("Finish time: " + DateTimeText(module_.Clock()));
  AContext.WriteLn("Folders up to date!");
  AContext.WriteLn();
}

void TelnetConsole::ShowScreen(telnet::Connection& AContext, const std::string& code) {
  try {
    for (int i = 0; i < 5; ++i) AContext.WriteLn();
    if (code == "1") {
      WriteStartScreen(AContext);
    } else if (code == "2") {
      std::vector<std::string> names;
      ml::SendToMainThread([&] { names = module_.MonitoredFolders; });  // the list of the last reread
      WriteFolderList(AContext, names);
    }
  } catch (const std::exception& e) {
    ++module_.ErrorCount;
    module_.Logg(std::string("Error in TelnetServerUpDateScreen: ") + e.what(), ltError);
  }
}

// Who tried which name from where, so an operator sees guessing; the
// password tried is never written. Control characters of the name could
// forge lines in a reader's output.
void TelnetConsole::LoginFailed(telnet::Connection& AContext, const std::string& AUsername) {
  std::string name = AUsername;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  module_.Logg("Invalid Telnet login as \"" + name + "\" from " + AContext.PeerAddress(), ltWarning);
}

void TelnetConsole::ConnectionException(telnet::Connection&, const std::exception& AException) {
  module_.Logg(std::string("Error in TelnetServer: ") + AException.what(), ltError);
}

void TelnetConsole::ListenException(const std::exception& AException) {
  module_.Logg(std::string("Error in TelnetServerListen: ") + AException.what(), ltError);
}

}  // namespace qx
