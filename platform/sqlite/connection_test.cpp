/*
 * Tests Connection, Statement, Transaction and the per-thread pool against files under a
 * TestSysroot root. Each failure check catches TestError, the subclass that kTestDb's make_error
 * throws, so it shows that errors carry the owning store's type. Threads are started and joined
 * inside tests to show when a connection belongs to one thread and when it passes to the next.
 */
#include "platform/sqlite/connection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/sqlite/database_error.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"
#include "platform/system/test_sysroot.h"

namespace qx::sql {
namespace {

namespace fs = std::filesystem;

class TestError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

const Identity kTestDb{"test db", &MakeError<TestError>};

// ThreadConnection builds T from a path alone, so this subclass supplies the identity.
class TestConnection : public Connection {
 public:
  explicit TestConnection(std::string path) : Connection(std::move(path), kTestDb) {}
};

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SqliteTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return (root_.path() / "test.db").string(); }
  sys::TestSysroot root_;
};

int64_t RowCount(Connection& db) {
  Statement count(db, "SELECT count(*) FROM t");
  count.Step();
  return count.Int(0);
}

TEST_F(SqliteTest, ATransactionLeftEarlyRollsBackAndACommittedOneStays) {
  Connection db(DbPath(), kTestDb);
  db.Exec("CREATE TABLE t(x INTEGER)");
  const auto insert = [&db] { Statement(db, "INSERT INTO t VALUES(1)").Step(); };
  try {
    Transaction tx(db, Transaction::Mode::Write);
    insert();
    // The insert into a missing table throws from Exec before Commit, so the transaction's
    // destructor rolls back the first insert.
    db.Exec("INSERT INTO no_such_table VALUES(1)");
    tx.Commit();
    FAIL() << "a bad statement ran";
  } catch (const TestError&) {
  }
  {
    // A scope left without Commit rolls back as well, so the count stays 0.
    Transaction tx(db, Transaction::Mode::Write);
    insert();
  }
  EXPECT_EQ(RowCount(db), 0);
  {
    Transaction tx(db, Transaction::Mode::Write);
    insert();
    tx.Commit();
  }
  // A second connection reads the committed row from the file, not from the first connection's
  // state.
  Connection other(DbPath(), kTestDb);
  EXPECT_EQ(RowCount(other), 1);
}

TEST_F(SqliteTest, EmptyBlobsStayBlobsAndBytesRoundTrip) {
  Connection db(DbPath(), kTestDb);
  // An empty string, and four bytes that include a NUL and a 0xff byte.
  for (const std::string& bytes : {std::string(), std::string("a\0b\xff", 4)}) {
    Statement select(db, "SELECT typeof(?1), ?1");
    // An empty value passes a null pointer, which BindBlob must still bind as a zero-length blob.
    select.BindBlob(1, bytes.empty() ? nullptr : bytes.data(), bytes.size());
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.Text(0), "blob");
    EXPECT_EQ(select.Blob(1), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
}

// Every failure is the owning store's error type, with its name and the file.
TEST_F(SqliteTest, FailuresAreTheStoresErrorNamingTheFile) {
  const std::string path = DbPath();
  const std::string garbage(4096, 'g');
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"bad statement", [&] { Connection(path, kTestDb).Exec("SELEKT 1"); }, "Test db " + path + ": near"},
      {"newer format",
       [&] {
         Connection db(path, kTestDb);
         // The file claims format 3, so ApplySchema(2, ...) refuses it before running the schema.
         db.Exec("PRAGMA user_version=3");
         Transaction tx(db, Transaction::Mode::Write);
         db.ApplySchema(2, "CREATE TABLE t(x)");
       },
       "Test db " + path + " was written by a newer version (format 3)"},
      {"folder is a file",
       [&] {
         // A regular file beside the root stands where the database folder should be created.
         std::ofstream(root_.path().string() + "-file") << "x";
         Connection(root_.path().string() + "-file/test.db", kTestDb);
       },
       "Cannot open test db " + root_.path().string() + "-file/test.db: Cannot create folder"},
      {"not a database",
       [&] {
         // Starts from an empty root, so the database path holds only 4096 bytes of 'g'. That file
         // is no database and is reported as damaged.
         fs::remove_all(root_.path());
         fs::create_directories(root_.path());
         std::ofstream(path, std::ios::binary) << garbage;
         Connection(path, kTestDb);
       },
       "Test db " + path + " is damaged: "},
  };
  for (const Case& c : cases) {
    try {
      c.fail();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const TestError& e) {
      // rfind at position 0 returns 0 only when the message starts with message_start.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << c.what << ": " << e.what();
    }
  }
  fs::remove(root_.path().string() + "-file");
  // The failed open left the garbage file exactly as written.
  EXPECT_EQ(FileText(path), garbage);
}

TEST_F(SqliteTest, EachThreadHasItsOwnConnectionPerFile) {
  const std::string other_path = (root_.path() / "other.db").string();
  // The same thread and path give the same object; another path or another thread gives a
  // different one.
  TestConnection& mine = ThreadConnection<TestConnection>(DbPath());
  EXPECT_EQ(&ThreadConnection<TestConnection>(DbPath()), &mine);
  EXPECT_NE(&ThreadConnection<TestConnection>(other_path), &mine);
  std::thread([&] { EXPECT_NE(&ThreadConnection<TestConnection>(DbPath()), &mine); }).join();
}

TEST_F(SqliteTest, AnEndedThreadsConnectionServesTheNextThread) {
  const TestConnection* first = nullptr;
  // When this thread ends, its Held destructor gives the connection to the pool, which keeps the
  // object alive.
  std::thread([&] {
    first = &ThreadConnection<TestConnection>(DbPath());
    first->handle();
  }).join();
  std::thread([&] {
    TestConnection& again = ThreadConnection<TestConnection>(DbPath());
    // The second thread gets that pooled object from ConnectionPool::Take instead of opening a new
    // one, so the addresses match.
    EXPECT_EQ(&again, first);
    again.Exec("CREATE TABLE IF NOT EXISTS t (x)");  // still open and usable
  }).join();
}

// Root's tools on a store that the service's user owns: every file they
// make or find there, the write-ahead log included, stays the user's.
TEST_F(SqliteTest, RootLeavesTheFilesToTheFoldersOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 65534;  // nobody
  constexpr gid_t kGroup = 65534;
  fs::create_directories(root_.path());
  // The folder's owner is the owner every database file is expected to get.
  ASSERT_EQ(::chown(root_.path().c_str(), kUser, kGroup), 0);
  const std::string left_by_root = (root_.path() / "old.db").string();
  { std::ofstream(left_by_root) << ""; }  // empty: SQLite takes it for a new database
  const auto owned = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == kUser && st.st_gid == kGroup;
  };
  // Both a new database and a file that root created beforehand must end up owned by the folder's
  // owner.
  for (const std::string& path : {DbPath(), left_by_root}) {
    Connection db(path, kTestDb);
    db.Exec("CREATE TABLE t(x)");
    // Checked while db is still open, so the -wal and -shm files are there to examine.
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_TRUE(owned(path + suffix)) << path << suffix;
  }
}

}  // namespace
}  // namespace qx::sql
