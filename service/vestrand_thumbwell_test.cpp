/*
 * Tests the service module inside a private sysroot. The module is built, driven and destroyed on
 * a test message loop that acts as its main thread, and Clock, Random and CloseService are
 * replaced so that the hour, the draw and a close can be set and observed. Settings are written to
 * the registry. Results are read back from the registry, from the service's event log entries and
 * from the watchers. Restarts show up as a marker file written by a planted batch, and the console
 * is reached through a small socket client.
 */
#include "service/vestrand_thumbwell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/registry_ops.h"
#include "common/settings_keys.h"
#include "dicomapi/component_ids.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mainloop/test_main_thread.h"
#include "platform/system/test_sysroot.h"

namespace qx {
namespace {
namespace fs = std::filesystem;

constexpr TDateTime kToday = 46369.0;  // 2026-12-13
constexpr const char* kSomePublicKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
// The minutes are taken as a fraction of the 1440 in a day, so At(11, 3) is kToday + 663 / 1440.
constexpr TDateTime At(int hour, int minute, TDateTime day = kToday) { return day + (hour * 60 + minute) / 1440.0; }

// Binds port 0 on loopback so the kernel picks an unused port, reads that number back and closes
// the socket, leaving the port for the console to take.
std::uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// Just enough of a Telnet client to log in and send a command.
class ConsoleClient {
 public:
  // Connects once at construction, and Login checks connected_. The 20-second receive timeout
  // turns a silent server into a failed Expect instead of a hung test.
  explicit ConsoleClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ConsoleClient() { ::close(fd_); }
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A send that fails shows up later as a
  // failed Expect.
  void Send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Reads until text appears in what has arrived, then drops everything up to and including it, so
  // the next Expect sees only later output. It returns false on timeout, close or error.
  bool Expect(const std::string& text) {
    char buffer[4096];
    while (received_.find(text) == std::string::npos) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    received_.erase(0, received_.find(text) + text.size());
    return true;
  }
  // Answers the username and password prompts, each with CRLF. The login counts as done once the
  // first Command> prompt arrives.
  bool Login(const std::string& user, const std::string& password) {
    if (!connected_ || !Expect("Username: ")) return false;
    Send(user + "\r\n");
    if (!Expect("Password: ")) return false;
    Send(password + "\r\n");
    return Expect("Command>");
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// The module lives on a message loop of its own, as on the service's main
// thread; the test drives it through that loop.
class ServiceModuleTest : public ::testing::Test {
 protected:
  // Creation happens on the loop's thread, so the module's timers belong to it. The three
  // functions are replaced before any test calls ServiceCreate.
  void SetUp() override {
    OnMain([this] {
      module_ = std::make_unique<TVestrandThumbwell>();
      module_->Clock = [this] { return now_.load(); };
      module_->Random = [this](int) { return draw_.load(); };
      module_->CloseService = [this] { closed_ = true; };
    });
  }
  void TearDown() override {
    OnMain([this] { module_.reset(); });
  }

  void OnMain(const std::function<void()>& fn) { main_.Run(fn); }
  void Create() { OnMain([this] { module_->ServiceCreate(); }); }
  void Reread() { OnMain([this] { module_->RereadMonitoredFolders(); }); }

  // Keeps the first string of each entry from the service's event source, in the order ReadEntries
  // gives them. Entries from other sources, or without strings, are skipped.
  static std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& entry : evt::ReadEntries()) {
      if (entry.source == kEventSourceName && !entry.strings.empty()) texts.push_back(entry.strings[0]);
    }
    return texts;
  }
  static bool Logged(const std::string& text) {
    const auto all = Messages();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  static void SetSetting(std::string_view name, const std::string& text) {
    RegWriteString(HKEY_LOCAL_MACHINE, settings::kKey, name, text);
  }
  static std::string Setting(std::string_view name) { return RegReadString(HKEY_LOCAL_MACHINE, settings::kKey, name); }
  static void ListFolder(const std::string& name, const std::string& path) {
    RegWriteString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, name, path);
  }
  fs::path MakeFolder(const std::string& name) {
    const fs::path dir = root_.path() / "data" / name;
    fs::create_directories(dir);
    return dir;
  }
  // A restart batch of the test's own in the private temp folder: being the
  // service user's and private, it is launched as it is, and it tells us so.
  fs::path PlantRestartBatch() {
    const fs::path temp = root_.path() / "temp";
    fs::create_directories(temp);
    // A restart shows up as this file appearing. Callers that plant more than once remove it
    // first.
    const fs::path marker = root_.path() / "restarted";
    std::ofstream(temp / "RestartThumbwellService.bat") << "echo restart > '" << marker.string() << "'\n";
    fs::permissions(temp / "RestartThumbwellService.bat", fs::perms::owner_read | fs::perms::owner_write);
    return marker;
  }
  // Polls every 20 ms for up to 20 seconds. False means the condition never held.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  sys::TestSysroot root_;
  ml::TestMainThread main_;
  std::unique_ptr<TVestrandThumbwell> module_;
  // 10:00 by default, a day hour, when only more than 20 counted errors restart the service.
  std::atomic<TDateTime> now_{At(10, 0)};
  // Returned by Random whatever n is.
  std::atomic<int> draw_{0};
  std::atomic<bool> closed_{false};
};

TEST_F(ServiceModuleTest, CreationLogsStartAndTempAndTakesUpThePort) {
  // 70000 does not fit in 16 bits. Cast to the server's port it becomes 70000 - 65536 = 4464, and
  // that number is both logged and written back.
  SetSetting(settings::kTelnetPort, "70000");
  SetSetting(settings::kUpdatePublicKey, kSomePublicKey);
  SetSetting(settings::kBackupFolder, "/no/such/backup");
  Create();
  const std::vector<std::string> expected = {
      "Service started version 1.00.0",
      "Using TEMP=" + root_.path().string() + "/temp/",
      "BackupFolder does not exists: /no/such/backup",
      "TelnetServer active on port 4464",  // a 16-bit port number
  };
  const std::vector<std::string> messages = Messages();
  ASSERT_GE(messages.size(), expected.size());
  // Only the first four entries are fixed. With a key set there is no self-update-off line, and a
  // port taken elsewhere would add an error after them.
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4), expected);
  // Unless something else on this machine has the port.
  if (messages.size() == expected.size()) {
    // Start writes the port back only after SetActive succeeds. Before that it holds the server's
    // port from before the change.
    EXPECT_EQ(Setting(settings::kTelnetPort), "4464");
  }
  EXPECT_EQ(module_->AnyKlinikName.rfind("QXThumbwell on ", 0), 0u);
  EXPECT_EQ(module_->ApplicationExeName, "QXThumbwell.exe");
  EXPECT_TRUE(module_->UpdateTimer.Enabled());
}

TEST_F(ServiceModuleTest, APortThatCannotBeOpenedLeavesTheDefault) {
  // An IPv6 listener on a kernel-chosen port holds the port the console is then configured for, so
  // the console's bind fails.
  const int taken = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin6_port));
  SetSetting(settings::kTelnetPort, port);
  Create();
  const std::vector<std::string> messages = Messages();
  // Start, TEMP, the port line logged before the bind, the bind error, and the self-update-off
  // line because no key is set.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[2], "TelnetServer active on port " + port);
  EXPECT_TRUE(messages[3].starts_with("Error starting Telnetserver on port: " + port + ": ")) << messages[3];
  EXPECT_EQ(messages[4], kSelfUpdateOff);
  // With the bind failed, nothing overwrites the server's earlier port, which Start wrote first.
  EXPECT_EQ(Setting(settings::kTelnetPort), "23");
  ::close(taken);
}

TEST_F(ServiceModuleTest, FreshSystemGetsPortAndPlaceholderOnly) {
  Create();
  Reread();
  EXPECT_EQ(Setting(settings::kTelnetPort), "23");
  // With no folder names, RereadMonitoredFolders writes the placeholder as the folders key's
  // default value.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, settings::kMonitoredFoldersKey, ""), settings::kFolderPlaceholder);
  EXPECT_TRUE(Logged("No Folders to Monitor. Idle..."));
  // No watcher was configured, so the icon placement was never written back.
  EXPECT_EQ(Setting(settings::kIconInDicomFile), "");
  EXPECT_EQ(module_->Watchers.Count(), 0u);
  Reread();  // the placeholder is no folder
  EXPECT_EQ(module_->Watchers.Count(), 0u);
}

TEST_F(ServiceModuleTest, OneWatcherPerExistingFolderReusedByPath) {
  const fs::path a = MakeFolder("a");
  ListFolder("Folder0", a.string());  // no trailing '/'
  ListFolder("Folder1", (root_.path() / "data" / "later").string());
  // An empty value is refused before any watcher is made, and it is logged with the empty name,
  // hence the double space below.
  ListFolder("Empty", "");
  Create();
  Reread();
  // A missing folder gets its watcher, which looks for it until it is there.
  ASSERT_EQ(module_->Watchers.Count(), 2u);
  EXPECT_EQ(module_->Watchers[0].Folder, a.string() + "/");
  EXPECT_TRUE(module_->Watchers[0].Watching());
  EXPECT_FALSE(module_->Watchers[1].Watching());
  EXPECT_TRUE(Logged("Folder " + (root_.path() / "data" / "later").string() + " does not exist!"));
  EXPECT_TRUE(Logged("Folder  does not exist!"));
  // Nothing of these was stored, so these are the values ConfigureWatcher wrote back from
  // ServiceSettings::Watcher.
  EXPECT_EQ(Setting(settings::kIconInDicomFile), "1");
  EXPECT_EQ(Setting(settings::kDicomFileExts), ";;dcm;dic;");
  EXPECT_EQ(Setting(settings::kBackupFolder), "(none)");

  // The missing folder appears and the watched one goes away. The next reread finds both watchers
  // again by path.
  MakeFolder("later");
  fs::remove(a);
  Reread();
  ASSERT_EQ(module_->Watchers.Count(), 2u);
  // The watch's own news of the removal may be stopping the watcher while
  // the reread runs: look on the main thread until it is done.
  const auto watching = [this](std::size_t i) {
    bool on = false;
    OnMain([&] { on = module_->Watchers[i].Watching(); });
    return on;
  };
  EXPECT_TRUE(WaitFor([&] { return !watching(0); }));  // its folder is gone: kept, stopped
  EXPECT_TRUE(watching(1));
  // A further reread still matches both by path and adds none.
  Reread();
  EXPECT_EQ(module_->Watchers.Count(), 2u);
}

TEST_F(ServiceModuleTest, BackupFolderInsideAMonitoredFolderIsDisabled) {
  const fs::path a = MakeFolder("a");
  const fs::path b = MakeFolder("b");
  fs::create_directories(a / "backup");
  // With the trailing '/', a + "/" is a substring of the backup path a/backup, so the find in
  // ConfigureWatcher matches and backup is disabled for this folder.
  ListFolder("Folder0", a.string() + "/");
  ListFolder("Folder1", b.string() + "/");
  SetSetting(settings::kBackupFolder, (a / "backup").string());
  Create();
  Reread();
  EXPECT_TRUE(Logged("Backupfolder can not exist as a subfolder to the monitored folder! Backup is disabled for " +
                     a.string() + "/"));
  ASSERT_EQ(module_->Watchers.Count(), 2u);
  EXPECT_EQ(module_->Watchers[0].BackupFolder, "");
  // The second folder of the pass reads the emptied value as missing.
  EXPECT_EQ(module_->Watchers[1].BackupFolder, "(none)");
  EXPECT_EQ(Setting(settings::kBackupFolder), "(none)");
}

TEST_F(ServiceModuleTest, BackupFolderWithoutTrailingDelimiterIsNotInside) {
  const fs::path a = MakeFolder("a");
  ListFolder("Folder0", a.string() + "/");
  // The backup path is a without its '/', so it does not contain a + "/". The find fails and the
  // backup stays as stored.
  SetSetting(settings::kBackupFolder, a.string());
  Create();
  Reread();
  ASSERT_EQ(module_->Watchers.Count(), 1u);
  EXPECT_EQ(module_->Watchers[0].BackupFolder, a.string());
}

TEST_F(ServiceModuleTest, IconPlacementIsLimitedAndWrittenBack) {
  ListFolder("Folder0", MakeFolder("a").string());
  Create();
  // Each pair is the stored text and the value written back. Numbers are clamped to -1..1 (7 to 1,
  // -5 to -1), and anything else, empty included, becomes 1.
  const std::pair<const char*, const char*> cases[] = {{"7", "1"}, {"-5", "-1"}, {"0", "0"}, {"yes", "1"}, {"", "1"}};
  for (auto [stored, limited] : cases) {
    SetSetting(settings::kIconInDicomFile, stored);
    Reread();
    EXPECT_EQ(Setting(settings::kIconInDicomFile), limited) << stored;
  }
}

TEST_F(ServiceModuleTest, NetworkScanIntervalReachesTheWatchers) {
  ListFolder("Folder0", MakeFolder("a").string());
  Create();
  // Only a positive number is taken. Zero, a negative number, text or an empty value give 10
  // seconds.
  const std::pair<const char*, int> cases[] = {{"", 10}, {"3", 3}, {"0", 10}, {"-2", 10}, {"often", 10}};
  for (auto [stored, seconds] : cases) {
    SetSetting(settings::kNetworkScanSeconds, stored);
    Reread();
    ASSERT_EQ(module_->Watchers.Count(), 1u);
    EXPECT_EQ(module_->Watchers[0].NetworkScanSeconds, seconds) << stored;
  }
}

TEST_F(ServiceModuleTest, ComponentVersionIsTheFileVersionWithoutDots) {
  Create();
  // With nothing registered, the probe returns early and the version stays 0. Because the version
  // is still 0, the second probe is not skipped.
  OnMain([this] { module_->ProbeDicomComponentVersion(); });
  EXPECT_EQ(module_->COMQXDicomVer, 0);  // not registered
  // Points the type library key at a test file. The version becomes its FileVersion with the dots
  // removed, parsed by StrToIntDef.
  RegWriteString(HKEY_CLASSES_ROOT, kDicomComponentTypeLibKey, "", QXRES_TESTLIB);
  OnMain([this] { module_->ProbeDicomComponentVersion(); });
  EXPECT_EQ(module_->COMQXDicomVer, 1024);
  EXPECT_EQ(module_->comqxdicompath, QXRES_TESTLIB);
}

TEST_F(ServiceModuleTest, TooManyErrorsRestartByTheHour) {
  // Night is before 7:00 or from 18:00 on, when more than 5 counted errors restart the service; by
  // day it takes more than 20. So 6 errors restart at 18:00 and 6:00 but not at 7:00, 10:00 or
  // 17:00, and 5 never do.
  const struct {
    int hour;
    int errors;
    bool restart;
  } cases[] = {{10, 6, false}, {17, 6, false}, {7, 6, false}, {18, 6, true},
               {6, 6, true},   {10, 21, true}, {23, 5, false}};
  Create();
  for (const auto& c : cases) {
    const fs::path marker = PlantRestartBatch();
    // Removed so that only this round's restart can create the marker.
    fs::remove(marker);
    now_ = At(c.hour, 0);
    module_->ErrorCount = c.errors;
    // Logged on the main thread, the crossing arms DeferredRestart, and the batch runs on a later
    // turn of the loop. The counter is reset at once.
    OnMain([this] { module_->Logg("some event", ltInfo); });
    const std::string restart_text = "Too many Errors! Restarting VestrandThumbwell " + DateTimeText(now_);
    EXPECT_EQ(Logged(restart_text), c.restart) << c.hour << ":00 with " << c.errors;
    EXPECT_EQ(module_->ErrorCount == 0, c.restart);
    if (c.restart) {
      EXPECT_TRUE(WaitFor([&] { return fs::exists(marker); }));
    }
  }
  // Every restart launched, so CloseService was never called.
  EXPECT_FALSE(closed_);
}

TEST_F(ServiceModuleTest, RestartThatCannotBeMadeClosesTheService) {
  Create();
  fs::remove_all(root_.path() / "temp");
  // A file where the temp folder should be makes LaunchRestartBatch throw. RestartOrClose then
  // logs the failure and calls CloseService.
  std::ofstream(root_.path() / "temp") << "a file where the temp folder should be";
  // 21 is over the day limit of 20 at the fixture's 10:00.
  module_->ErrorCount = 21;
  OnMain([this] { module_->Logg("some event", ltError); });
  EXPECT_TRUE(WaitFor([] { return Logged("Error Restarting VestrandThumbwell closing Service..."); }));
  EXPECT_TRUE(WaitFor([this] { return closed_.load(); }));
}

// The restart deactivates the console, which waits for its connections; the
// connection asking for a reread waits for the main thread meanwhile.
TEST_F(ServiceModuleTest, RestartDuringAConsoleRereadNeitherHangsNorStopsTheService) {
  const std::uint16_t port = FreePort();
  SetSetting(settings::kTelnetPort, std::to_string(port));
  ListFolder("Folder0", (root_.path() / "data" / "missing").string());
  const fs::path marker = PlantRestartBatch();
  Create();
  ConsoleClient client(port);
  ASSERT_TRUE(client.Login("briskola", "mundelar"));
  module_->ErrorCount = 21;  // the reread's first entry goes over the limit, on the main thread
  // Command 2 makes the connection's thread take the watchers' turn and send the reread to the
  // main thread. There the missing-folder warning crosses the limit, so the restart is deferred.
  // When it deactivates the console, the main thread keeps serving while the connection waits.
  client.Send("2\r\n");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(marker); }));
  EXPECT_TRUE(Logged("Folder " + (root_.path() / "data" / "missing").string() + " does not exist!"));
  EXPECT_FALSE(closed_);
  // ServiceDestroy closes the gate and deactivates the console again. Its last entry shows it ran
  // to the end.
  OnMain([this] { module_->ServiceDestroy(); });
  EXPECT_EQ(Messages().back(), "Service shutting down");
}

TEST_F(ServiceModuleTest, AFolderListedTwiceIsWatchedOnce) {
  const fs::path a = MakeFolder("a");
  ListFolder("Folder0", a.string() + "/");
  // IncludeTrailingPathDelimiter makes all three values one path, so the set built in
  // RereadMonitoredFolders admits only the first.
  ListFolder("Folder1", a.string());
  ListFolder("Folder2", a.string() + "/");
  Create();
  // Each reread stops the watcher and finds it again by path, so the count stays one and it
  // watches again.
  for (int reread = 0; reread < 2; ++reread) {
    Reread();
    ASSERT_EQ(module_->Watchers.Count(), 1u);
    EXPECT_TRUE(module_->Watchers[0].Watching());
  }
  EXPECT_TRUE(Logged("Folder " + a.string() + " is already monitored"));
  OnMain([this] { module_->Watchers[0].Start(); });  // refused: it runs already
  EXPECT_TRUE(module_->Watchers[0].Watching());
  OnMain([this] { module_->ServiceDestroy(); });  // stops, rather than waiting for ever
  EXPECT_EQ(module_->Watchers.Count(), 0u);
}

TEST_F(ServiceModuleTest, UpdateChecksAreScheduledOnlyWithAKey) {
  // The module is created twice. The empty key logs the off notice once, and the keyed pass adds
  // none, so the count is 1 after both passes.
  for (const std::string key : {"", kSomePublicKey}) {
    SetSetting(settings::kUpdatePublicKey, key);
    Create();
    const auto messages = Messages();
    EXPECT_EQ(module_->UpdateTimer.Enabled(), !key.empty()) << key;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kSelfUpdateOff), 1) << key;
    OnMain([this] { module_->UpdateTimer.SetEnabled(false); });
  }
}

TEST_F(ServiceModuleTest, UpdateChecksFollowTheHourAndDayRules) {
  // With the last contact at 10:20: 11:03 with draw 3 starts (new hour, 3 <= 3), draw 4 does not,
  // 11:04 with draw 4 does, and 10:59 does not. 00:01 the next day starts on the day rule alone,
  // and force starts at 10:30.
  const struct {
    TDateTime now;
    int draw;
    bool force;
    bool starts;
  } cases[] = {
      {At(11, 3), 3, false, true},  {At(11, 3), 4, false, false}, {At(11, 4), 4, false, true},
      {At(10, 59), 0, false, false}, {At(0, 1, kToday + 1), 4, false, true}, {At(10, 30), 4, true, true},
  };
  Create();
  module_->dtLastUpdated = At(10, 20);
  for (const auto& c : cases) {
    now_ = c.now;
    draw_ = c.draw;
    bool started = false;
    OnMain([&] {
      module_->StartUpdateCheck(c.force);
      // Read on the main thread right after the call, before the worker's end can clear it.
      started = module_->UpdateIsRunning;
    });
    EXPECT_EQ(started, c.starts) << DateTimeText(c.now) << " draw " << c.draw;
    // The worker ends at once; its end-of-run handler clears the flag.
    EXPECT_TRUE(WaitFor([this] { return !module_->UpdateIsRunning; }));
  }
}

TEST_F(ServiceModuleTest, NoSecondUpdateWorkerWhileOneRuns) {
  Create();
  // A running check makes StartUpdateCheck return before it clears bStartNewExeFile.
  module_->UpdateIsRunning = true;
  module_->bStartNewExeFile = true;
  OnMain([this] { module_->StartUpdateCheck(true); });
  EXPECT_TRUE(module_->bStartNewExeFile);  // returned before touching anything
}

TEST_F(ServiceModuleTest, NewProgramFileRestartsTheService) {
  Create();
  const fs::path marker = PlantRestartBatch();
  module_->ErrorCount = 3;
  module_->bStartNewExeFile = true;
  // Called directly, as the worker's end-of-run handler would be, with a new program file
  // reported.
  OnMain([this] { module_->UpdateWorkerDone(); });
  EXPECT_TRUE(Logged("New version available. Restarting VestrandThumbwell Server " + DateTimeText(now_)));
  EXPECT_EQ(module_->ErrorCount, 0);
  EXPECT_FALSE(module_->UpdateTimer.Enabled());
  EXPECT_TRUE(WaitFor([&] { return fs::exists(marker); }));
}

TEST_F(ServiceModuleTest, DestructionFreesWatchersAndSaysSo) {
  ListFolder("Folder0", MakeFolder("a").string());
  Create();
  Reread();
  // ServiceDestroy frees the watchers through DeleteForms and logs its shutdown line last.
  OnMain([this] { module_->ServiceDestroy(); });
  EXPECT_EQ(module_->Watchers.Count(), 0u);
  EXPECT_EQ(Messages().back(), "Service shutting down");
}

}  // namespace
}  // namespace qx
