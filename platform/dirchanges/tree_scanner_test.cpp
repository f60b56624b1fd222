#include "platform/dirchanges/tree_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dirchanges/dirchanges.h"
#include "platform/dirchanges/test_records.h"

namespace qx::dc {
namespace {

using Records = std::vector<ChangeRecord>;
using Signature = TreeScanner::Signature;

constexpr std::uint32_t kServiceFilter = kNotifyFileName | kNotifySize;

// A tree in memory. As on a real file system, a folder's time moves when an
// entry is added to or removed from it, not when a file in it is written;
// `coarse` keeps it still, as a clock of one-second ticks would.
struct FakeTree {
  struct Node {
    bool is_folder = false;
    Signature signature;
  };
  std::map<std::string, Node> nodes{{"", {true, {}}}};
  std::set<std::string> being_written;
  std::set<std::string> unlistable;
  std::int64_t clock = 1;
  bool coarse = false;
  int stats = 0;
  int lists = 0;

  static std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }
  void Touch(const std::string& folder) {
    if (!coarse) nodes[folder].signature.mtime_ns = ++clock;
  }
  void Folder(const std::string& path) {
    nodes[path] = {true, {0, ++clock}};
    Touch(Parent(path));
  }
  void Write(const std::string& path, std::uint64_t size) {
    const bool is_new = !nodes.contains(path);
    nodes[path] = {false, {size, ++clock}};
    if (is_new) Touch(Parent(path));
  }
  void Remove(const std::string& path) {
    std::erase_if(nodes, [&](const auto& node) { return node.first == path || node.first.starts_with(path + "/"); });
    Touch(Parent(path));
  }
};

class View : public TreeScanner::Tree {
 public:
  explicit View(FakeTree& tree) : tree_(tree) {}
  std::optional<TreeScanner::Status> Stat(const std::string& path) override {
    ++tree_.stats;
    const auto it = tree_.nodes.find(path);
    if (it == tree_.nodes.end()) return std::nullopt;
    return TreeScanner::Status{it->second.signature, it->second.is_folder};
  }
  std::optional<std::vector<TreeScanner::Entry>> List(const std::string& folder, bool) override {
    ++tree_.lists;
    if (tree_.unlistable.contains(folder)) return std::nullopt;
    std::vector<TreeScanner::Entry> entries;
    for (const auto& [path, node] : tree_.nodes) {
      if (path.empty() || FakeTree::Parent(path) != folder) continue;
      const std::string name = folder.empty() ? path : path.substr(folder.size() + 1);
      entries.push_back({name, node.is_folder, node.is_folder ? std::nullopt : std::optional(node.signature)});
    }
    return entries;
  }
  bool BeingWritten(const std::string& file) override { return tree_.being_written.contains(file); }

 private:
  FakeTree& tree_;
};

class TreeScannerTest : public ::testing::Test {
 protected:
  TreeScannerTest() { Reset(kServiceFilter); }
  void Reset(std::uint32_t filter) {
    scanner_ = std::make_unique<TreeScanner>(std::make_unique<View>(tree_), filter, true);
  }

  // One scan; its records in order. Between folders, `local` runs once, as
  // inotify's news would come in.
  Records Scan() {
    Records records;
    scanner_->Scan({[this] {
                      if (local_) std::exchange(local_, nullptr)();
                      return true;
                    },
                    [&](const ChangeBatch& batch) {
                      for (const Change& change : batch.changes) records.push_back({change.action, change.path});
                    },
                    [this](const std::string& folder) {
                      found_.push_back(folder);
                      if (unwatchable_.contains(folder)) return TreeScanner::FolderWatch::kFailed;
                      if (watched_.contains(folder)) return TreeScanner::FolderWatch::kAlready;
                      return TreeScanner::FolderWatch::kAdded;
                    },
                    nullptr});
    return records;
  }
  // A change made on this machine: inotify reports it.
  void Noted(const std::string& path) {
    ChangeBatch batch;
    batch.changes.push_back({kActionModified, path});
    scanner_->Note(batch);
  }

  FakeTree tree_;
  std::unique_ptr<TreeScanner> scanner_;
  std::function<void()> local_;
  std::vector<std::string> found_;
  std::set<std::string> unwatchable_;
  std::set<std::string> watched_;
};

TEST_F(TreeScannerTest, FirstScanOnlyLearnsAndAnUnchangedTreeReportsNothing) {
  tree_.Folder("a");
  tree_.Write("a/1.dcm", 10);
  tree_.Write("top", 5);
  EXPECT_EQ(Scan(), Records{});
  EXPECT_EQ(Scan(), Records{});
  EXPECT_EQ(Scan(), Records{});
}

TEST_F(TreeScannerTest, NewFileIsReportedOnceItsSizeAndTimeHaveSettled) {
  tree_.Folder("a");
  Scan();
  tree_.Write("a/x.dcm", 100);
  EXPECT_EQ(Scan(), Records{}) << "seen once: it may still be copied";
  tree_.Write("a/x.dcm", 200);
  EXPECT_EQ(Scan(), Records{}) << "it grew";
  tree_.Write("a/x.dcm", 300);
  EXPECT_EQ(Scan(), Records{});
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "a/x.dcm"}, {kActionModified, "a/x.dcm"}}));
  EXPECT_EQ(Scan(), Records{});
  EXPECT_EQ(Scan(), Records{});
}

TEST_F(TreeScannerTest, ChangedAndRemovedFilesAndFolders) {
  tree_.Folder("a");
  tree_.Folder("a/b");
  tree_.Write("a/keep", 1);
  tree_.Write("a/replaced", 1);
  tree_.Write("a/gone", 1);
  tree_.Write("a/b/1", 1);
  tree_.Write("a/b/2", 1);
  Scan();
  // Replaced by a rename: the folder's time moves.
  tree_.Remove("a/replaced");
  tree_.Write("a/replaced", 7);
  tree_.Remove("a/gone");
  tree_.Remove("a/b");
  Records removed = Scan();
  std::ranges::sort(removed, {}, &ChangeRecord::path);
  EXPECT_EQ(removed, (Records{{kActionRemoved, "a/b/1"}, {kActionRemoved, "a/b/2"}, {kActionRemoved, "a/gone"}}));
  EXPECT_EQ(Scan(), (Records{{kActionModified, "a/replaced"}}));
  EXPECT_EQ(Scan(), Records{});
}

TEST_F(TreeScannerTest, FilesOfNewFoldersAreNewAndTheFoldersAreToldOfToBeWatched) {
  tree_.Folder("old");
  Scan();
  EXPECT_EQ(found_, std::vector<std::string>{"old"});
  tree_.Folder("new");
  tree_.Folder("new/deeper");
  tree_.Write("new/1", 1);
  tree_.Write("new/deeper/2", 2);
  EXPECT_EQ(Scan(), Records{});
  Records records = Scan();
  std::ranges::sort(records, {}, &ChangeRecord::path);
  EXPECT_EQ(records, (Records{{kActionAdded, "new/1"},
                              {kActionModified, "new/1"},
                              {kActionAdded, "new/deeper/2"},
                              {kActionModified, "new/deeper/2"}}));
  EXPECT_EQ(Scan(), Records{});
  EXPECT_EQ(found_, (std::vector<std::string>{"old", "new", "new/deeper"}));
}

// What inotify saw is not reported by a scan: whether inotify came first,
// came between two scans of a settling file, or came while a scan was
// weighing the very folder.
TEST_F(TreeScannerTest, ChangesInotifyReportedAreNotReportedAgain) {
  tree_.Folder("a");
  Scan();

  tree_.Write("a/local", 10);
  Noted("a/local");
  EXPECT_EQ(Scan(), Records{});

  tree_.Write("a/settling", 10);
  EXPECT_EQ(Scan(), Records{});
  Noted("a/settling");  // say, written here after another machine began it
  EXPECT_EQ(Scan(), Records{});

  tree_.Write("a/during", 10);
  local_ = [this] { Noted("a/during"); };
  EXPECT_EQ(Scan(), Records{});
  // The service's own rewrite of a file it was told of by a scan.
  tree_.Write("a/remote", 10);
  Scan();
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "a/remote"}, {kActionModified, "a/remote"}}));
  tree_.Write("a/remote.qxsave-1", 20);
  Noted("a/remote.qxsave-1");
  tree_.Remove("a/remote.qxsave-1");
  tree_.Remove("a/remote");
  tree_.Write("a/remote", 20);
  ChangeBatch rename;
  rename.changes = {{kActionRenamedOldName, "a/remote.qxsave-1"}, {kActionRenamedNewName, "a/remote"}};
  scanner_->Note(rename);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Scan(), Records{}) << i;

  // Removed here: inotify reported it.
  tree_.Remove("a/local");
  Noted("a/local");
  EXPECT_EQ(Scan(), Records{});
}

// Where inotify cannot watch (its limit reached), a rewrite by the service
// cannot be told from another machine's: changes to known files are let be.
TEST_F(TreeScannerTest, InAFolderInotifyCannotWatchOnlyArrivalsAndRemovalsAreReported) {
  tree_.Folder("blind");
  tree_.Write("blind/old", 1);
  unwatchable_ = {"blind", "blind/new"};
  Scan();
  tree_.Folder("blind/new");
  tree_.Write("blind/new/x", 1);
  tree_.Write("blind/y", 1);
  Scan();
  Records records = Scan();
  std::ranges::sort(records, {}, &ChangeRecord::path);
  EXPECT_EQ(records, (Records{{kActionAdded, "blind/new/x"},
                              {kActionModified, "blind/new/x"},
                              {kActionAdded, "blind/y"},
                              {kActionModified, "blind/y"}}));
  // Rewritten by a rename, as an icon is written into a file.
  for (const char* file : {"blind/old", "blind/y", "blind/new/x"}) {
    tree_.Remove(file);
    tree_.Write(file, 2);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Scan(), Records{}) << i;
  tree_.Remove("blind/y");
  EXPECT_EQ(Scan(), (Records{{kActionRemoved, "blind/y"}}));
}

// A folder renamed or moved in on this machine was watched by inotify
// already, which has told about it what it tells: its files are not news
// to the scan, changes to them later are.
TEST_F(TreeScannerTest, FilesOfAFolderInotifyAlreadyWatchesAreLearned) {
  tree_.Folder("a");
  tree_.Write("a/1", 1);
  Scan();
  tree_.Remove("a");
  tree_.Folder("b");
  tree_.Folder("b/c");
  tree_.Write("b/1", 1);
  tree_.Write("b/c/2", 1);
  watched_ = {"b", "b/c"};
  EXPECT_EQ(Scan(), (Records{{kActionRemoved, "a/1"}}));
  EXPECT_EQ(Scan(), Records{});
  tree_.Remove("b/1");
  tree_.Write("b/1", 5);
  Scan();
  EXPECT_EQ(Scan(), (Records{{kActionModified, "b/1"}}));
}

// With folder records asked for, inotify tells of the rename itself.
TEST_F(TreeScannerTest, FilesOfAFolderInotifyReportedAreLearned) {
  tree_.Folder("a");
  tree_.Write("a/1", 1);
  Scan();
  tree_.Remove("a");
  tree_.Folder("b");
  tree_.Write("b/1", 1);
  ChangeBatch rename;
  rename.changes = {{kActionRenamedOldName, "a"}, {kActionRenamedNewName, "b"}};
  scanner_->Note(rename);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Scan(), Records{}) << i;
  tree_.Write("b/new", 1);
  Scan();
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "b/new"}, {kActionModified, "b/new"}}));
}

TEST_F(TreeScannerTest, AFolderWhoseTimeDidNotMoveIsListedAgainAfterAChange) {
  tree_.Folder("a");
  Scan();
  tree_.Write("a/1", 1);
  Scan();  // lists a: finds 1
  tree_.coarse = true;  // the next entry lands in the same tick
  tree_.Write("a/2", 1);
  Records records = Scan();
  EXPECT_EQ(records, (Records{{kActionAdded, "a/1"}, {kActionModified, "a/1"}}));
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "a/2"}, {kActionModified, "a/2"}}));
}

// A listing that fails (no access for a while, the server hiccuped) says
// nothing about what is gone, and hides nothing below it.
TEST_F(TreeScannerTest, AFolderThatCannotBeListedReportsNothingAndHidesNothingBelow) {
  tree_.Folder("a");
  tree_.Folder("a/b");
  tree_.Write("a/x", 1);
  Scan();
  tree_.unlistable = {"a"};
  tree_.Write("a/new", 1);
  tree_.Write("a/b/y", 1);
  Scan();
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "a/b/y"}, {kActionModified, "a/b/y"}}));
  tree_.unlistable.clear();
  Scan();
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "a/new"}, {kActionModified, "a/new"}}));
}

TEST_F(TreeScannerTest, AFileOpenForWritingHereWaitsForItsClose) {
  Scan();
  tree_.Write("x", 10);
  tree_.being_written.insert("x");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Scan(), Records{}) << i;
  tree_.being_written.clear();
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "x"}, {kActionModified, "x"}}));
}

TEST_F(TreeScannerTest, AnUnchangedTreeCostsOneStatPerFolder) {
  for (int f = 0; f < 10; ++f) {
    tree_.Folder("f" + std::to_string(f));
    for (int i = 0; i < 100; ++i) tree_.Write("f" + std::to_string(f) + "/" + std::to_string(i), 1);
  }
  Scan();
  Scan();  // settles the folders' second listing
  tree_.stats = tree_.lists = 0;
  Scan();
  EXPECT_EQ(tree_.stats, 11);
  EXPECT_EQ(tree_.lists, 0);
  // One new file: its folder is listed (its files come with the listing)
  // and, while it settles, only it is looked at.
  tree_.Write("f3/new", 1);
  tree_.stats = tree_.lists = 0;
  Scan();
  EXPECT_EQ(tree_.stats, 11);
  EXPECT_EQ(tree_.lists, 1);
}

TEST_F(TreeScannerTest, RecordsFollowTheFilter) {
  Reset(kNotifyFileName);
  Scan();
  tree_.Write("x", 1);
  Scan();
  EXPECT_EQ(Scan(), (Records{{kActionAdded, "x"}}));
  tree_.Remove("x");
  EXPECT_EQ(Scan(), (Records{{kActionRemoved, "x"}}));
}

TEST_F(TreeScannerTest, AScanEndedEarlyLearnsAgainNextTime) {
  tree_.Folder("a");
  tree_.Write("a/old", 1);
  scanner_->Scan({[] { return false; }, [](const ChangeBatch&) { FAIL() << "nothing to report"; }, nullptr, nullptr});
  EXPECT_EQ(Scan(), Records{}) << "still the first scan: a/old is not new";
  EXPECT_EQ(Scan(), Records{});
}

}  // namespace
}  // namespace qx::dc
