/*
 * Watches one folder, or its whole subtree, for changes through inotify on a reader thread of its
 * own, and hands the changes to callers as records in a bounded ChangeQueue. A caller first
 * associates a completion port, then arms one read at a time with ReadChanges. The read completes
 * by posting the record count, the key and the caller's overlapped pointer as soon as the queue is
 * ready. The first read fixes the settings, starts the reader and waits until the tree is watched.
 * The reader drains the kernel's queue, passes barriers that Barrier asks for through an eventfd,
 * and, when ScanEvery set an interval, rescans the tree with a TreeScanner. Fields under the mutex
 * are shared by both threads; the others belong to the reader.
 */
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dirchanges/change_queue.h"
#include "platform/dirchanges/change_translator.h"
#include "platform/dirchanges/dirchanges.h"
#include "platform/dirchanges/folder_watches.h"
#include "platform/dirchanges/live_tree.h"
#include "platform/dirchanges/notify_filter.h"
#include "platform/dirchanges/tree_scanner.h"
#include "platform/system/unique_fd.h"
#include "platform/system/system_info.h"

namespace qx::dc {
namespace {

// Far beyond any burst the service handles between two reads, and still a
// bounded amount of memory. Tests make it small to lose changes on purpose.
constexpr std::size_t kQueueLimit = 1'000'000;

// An unset variable, text that does not parse as a number, and "0" all give kQueueLimit; "500"
// gives a limit of 500 records.
std::size_t QueueLimit() {
  const char* text = std::getenv("QX_CHANGE_QUEUE_LIMIT");
  if (text == nullptr) return kQueueLimit;
  const unsigned long long limit = std::strtoull(text, nullptr, 10);
  return limit == 0 ? kQueueLimit : static_cast<std::size_t>(limit);
}

// The caller's list and overlapped pointer, held until a completion is posted; CheckRead refuses a
// second one with EBUSY.
struct ArmedRead {
  ChangeList* into;
  void* overlapped;
};

// Fixed by the first successful read; a later read with other settings fails with EINVAL.
struct WatchSettings {
  bool subtree;
  std::uint32_t filter;
  bool operator==(const WatchSettings&) const = default;
};

// kStarting lasts while StartReader waits for the reader to set up its watches.
enum class ReaderState { kStopped, kStarting, kRunning };

// Returns an errno value, or 0 once the folder exists, is a directory and can be opened, so that
// Open fails early with a precise reason.
int CheckFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return errno;
  ::closedir(dir);
  return 0;
}

}  // namespace

// Fields from port through scan_interval are guarded by mutex. The fields after them are used only
// by the reader thread, apart from the setup StartReader does before it starts the thread.
struct DirectoryHandle::Impl {
  Impl(const std::string& folder, sys::UniqueFd inotify, sys::UniqueFd wakeup)
      : folder(folder), inotify(std::move(inotify)), wakeup(std::move(wakeup)) {}

  int CheckRead(std::uint32_t filter) const;
  int StartReader(std::unique_lock<std::mutex>& lock, WatchSettings wanted);
  void CompleteIfReady();
  void Wake();

  // On the reader thread.
  void RunReader(WatchSettings wanted);
  int ServeEvents(ChangeTranslator& translator, std::vector<std::string>& problems);
  int TakeKernelEvents(ChangeTranslator& translator);
  int ConsumeWakeup();
  void Deliver(const ChangeBatch& batch);
  void Queue(const ChangeBatch& batch);
  int ScanTimeout() const;
  int ScanIfDue(ChangeTranslator& translator);
  void LearnTree();
  int CatchUp(ChangeTranslator& translator);
  TreeScanner::FolderWatch WatchFound(const std::string& found);
  void SetReaderState(ReaderState state, int error);
  std::uint64_t BarriersRequested();
  bool BarrierWaiting();
  void PassBarriers(std::uint64_t requested);
  void ReportProblems(std::vector<std::string>& problems);

  const std::string folder;
  const sys::UniqueFd inotify;
  // Counts up when a barrier or the end wants the reader's attention.
  const sys::UniqueFd wakeup;
  // Read by the reader without the lock, between polls and between kernel reads.
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  // The reader started, passed barriers or stopped.
  std::condition_variable reader_news;
  CompletionPort* port = nullptr;
  std::uintptr_t key = 0;
  std::function<void(const std::string&)> problem_handler;
  std::function<void()> gone_handler;
  // Empty when no read is armed; a completion resets it.
  std::optional<ArmedRead> armed;
  ChangeQueue queue{QueueLimit()};
  // Empty until the first read starts a reader; reset again when that start fails, so the next
  // read tries again.
  std::optional<WatchSettings> settings;
  ReaderState reader_state = ReaderState::kStopped;
  // The setup or read error the reader stopped with; a read made after the stop returns it.
  int reader_error = 0;
  // Tickets: Barrier numbers its requests 1, 2, 3 and so on; PassBarriers sets barriers_passed to
  // the count the reader took before draining.
  std::uint64_t barriers_requested = 0;
  std::uint64_t barriers_passed = 0;
  // Set at any time by ScanEvery, but copied into scan_every only when the reader starts, so a
  // running reader keeps its interval.
  std::chrono::milliseconds scan_interval{0};
  // Used by the reader thread only.
  std::unique_ptr<TreeScanner> scanner;
  // Points to the FolderWatches on RunReader's stack, valid only while RunReader runs.
  FolderWatches* reader_watches = nullptr;
  std::chrono::milliseconds scan_every{0};
  std::chrono::steady_clock::time_point next_scan;
  std::thread reader;
};

// Nothing runs yet: the reader thread starts with the first read. On any failure, error holds the
// errno value and null is returned.
std::unique_ptr<DirectoryHandle> DirectoryHandle::Open(const std::string& folder, int& error) {
  error = CheckFolder(folder);
  if (error != 0) return nullptr;
  sys::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) {
    error = errno;
    return nullptr;
  }
  sys::UniqueFd wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wakeup.get() < 0) {
    error = errno;
    return nullptr;
  }
  std::unique_ptr<DirectoryHandle> handle(new DirectoryHandle);
  handle->impl_ = std::make_unique<Impl>(folder, std::move(inotify), std::move(wakeup));
  return handle;
}

DirectoryHandle::DirectoryHandle() = default;

// The armed read is dropped and stopping is set under the lock, so the reader posts nothing more.
// It is then woken out of poll and joined.
DirectoryHandle::~DirectoryHandle() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->armed.reset();
    impl_->stopping = true;
  }
  if (impl_->reader.joinable()) {
    impl_->Wake();
    impl_->reader.join();
  }
}

void DirectoryHandle::Associate(CompletionPort& port, std::uintptr_t key) {
  std::lock_guard lock(impl_->mutex);
  impl_->port = &port;
  impl_->key = key;
}

void DirectoryHandle::SetProblemHandler(std::function<void(const std::string& message)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->problem_handler = std::move(handler);
}

void DirectoryHandle::ScanEvery(std::chrono::milliseconds interval) {
  std::lock_guard lock(impl_->mutex);
  impl_->scan_interval = interval;
}

void DirectoryHandle::SetGoneHandler(std::function<void()> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->gone_handler = std::move(handler);
}

bool DirectoryHandle::ReadChanges(ChangeList& into, bool watch_subtree, std::uint32_t filter, void* overlapped,
                                  int& error) {
  Impl& d = *impl_;
  std::unique_lock lock(d.mutex);
  error = d.CheckRead(filter);
  const WatchSettings wanted{watch_subtree, filter};
  // Only the first read starts the reader, and it blocks until the reader has set up its watches
  // or failed.
  if (error == 0 && !d.settings) error = d.StartReader(lock, wanted);
  else if (error == 0 && *d.settings != wanted) error = EINVAL;
  else if (error == 0 && d.reader_state != ReaderState::kRunning) error = d.reader_error;
  if (error != 0) return false;
  // When records already wait, CompleteIfReady posts the completion at once, before ReadChanges
  // returns.
  d.armed = ArmedRead{&into, overlapped};
  d.CompleteIfReady();
  return true;
}

// Returns the number of the last record queued once every change made before the call has been
// taken in. With two requests before it, the ticket is 3; the reader marks 3 passed only after
// draining the kernel's queue from a count it read as 3 or more. A stopped reader returns at once.
std::uint64_t DirectoryHandle::Barrier() {
  Impl& d = *impl_;
  std::unique_lock lock(d.mutex);
  if (d.reader_state == ReaderState::kRunning) {
    const std::uint64_t ticket = ++d.barriers_requested;
    d.Wake();
    d.reader_news.wait(
        lock, [&] { return d.barriers_passed >= ticket || d.reader_state != ReaderState::kRunning; });
  }
  return d.queue.LastQueued();
}

std::uint64_t DirectoryHandle::Completed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queue.Completed();
}

// Runs under the mutex; an armed read wins over the other checks.
int DirectoryHandle::Impl::CheckRead(std::uint32_t filter) const {
  if (armed) return EBUSY;
  if (port == nullptr || filter == 0) return EINVAL;
  return 0;
}

// The first read returns once the whole tree is watched: a change made after
// it is never missed for want of a watch.
int DirectoryHandle::Impl::StartReader(std::unique_lock<std::mutex>& lock, WatchSettings wanted) {
  // A scanner exists only when an interval above zero was set before the first read.
  scanner.reset();
  scan_every = scan_interval;
  if (scan_every.count() > 0) {
    scanner = std::make_unique<TreeScanner>(std::make_unique<LiveTree>(folder), wanted.filter, wanted.subtree);
  }
  // The thread starts while the lock is held; the wait below releases it, so the reader can report
  // its state.
  reader = std::thread(&Impl::RunReader, this, wanted);
  settings = wanted;
  reader_state = ReaderState::kStarting;
  reader_news.wait(lock, [this] { return reader_state != ReaderState::kStarting; });
  if (reader_state == ReaderState::kRunning) return 0;
  // The lock is released before joining because the exiting reader takes the mutex in
  // ReportProblems; joining while holding it would block both threads.
  lock.unlock();
  reader.join();
  lock.lock();
  settings.reset();
  return reader_error;
}

// The caller holds the mutex; the posted count is the number of records Fill put into the caller's
// list.
void DirectoryHandle::Impl::CompleteIfReady() {
  if (!armed || !queue.Ready()) return;
  const std::size_t count = queue.Fill(*armed->into);
  port->Post({count, key, armed->overlapped});
  armed.reset();
}

// EAGAIN means the eventfd counter is full, so a wakeup is already pending and nothing is lost.
void DirectoryHandle::Impl::Wake() {
  const std::uint64_t one = 1;
  if (::write(wakeup.get(), &one, sizeof one) < 0 && errno != EAGAIN) {
    throw std::system_error(errno, std::generic_category(), "Cannot wake the change reader of " + folder);
  }
}

void DirectoryHandle::Impl::RunReader(WatchSettings wanted) {
  std::vector<std::string> problems;
  FolderWatches watches(inotify.get(), folder, InotifyMask(wanted.filter),
                        [&problems](std::string message) { problems.push_back(std::move(message)); });
  reader_watches = &watches;
  // Without the subtree setting only the folder itself is watched.
  const int setup_error = wanted.subtree ? watches.WatchTree("") : watches.Watch("").error;
  // Learning the tree before kRunning makes the first read wait for the initial scan too.
  if (setup_error == 0) LearnTree();
  SetReaderState(setup_error == 0 ? ReaderState::kRunning : ReaderState::kStopped, setup_error);
  ReportProblems(problems);
  if (setup_error != 0) return;
  ChangeTranslator translator(watches, wanted.filter, wanted.subtree);
  const int error = ServeEvents(translator, problems);
  // A read error ends the reader; it is reported as a problem, and later reads fail with it.
  if (error != 0) problems.push_back("Cannot read the changes of " + folder + ": " + sys::SystemErrorText(error));
  ReportProblems(problems);
  SetReaderState(ReaderState::kStopped, error);
}

// Polls the inotify fd and the eventfd together. Each pass drains the kernel's queue, passes
// barriers, reports problems and scans when due, until stopping is set or a call fails.
int DirectoryHandle::Impl::ServeEvents(ChangeTranslator& translator, std::vector<std::string>& problems) {
  pollfd fds[] = {{inotify.get(), POLLIN, 0}, {wakeup.get(), POLLIN, 0}};
  while (!stopping) {
    if (::poll(fds, 2, ScanTimeout()) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (fds[1].revents & POLLIN) {
      // Reading the eventfd resets its counter, so a wakeup does not make the next poll return at
      // once.
      if (const int error = ConsumeWakeup()) return error;
    }
    // Every change made before a barrier was asked for is in the kernel's
    // queue now, and is taken in by emptying it.
    const std::uint64_t requested = BarriersRequested();
    if (const int error = TakeKernelEvents(translator)) return error;
    PassBarriers(requested);
    ReportProblems(problems);
    if (const int error = ScanIfDue(translator)) return error;
  }
  return 0;
}

// Without a scanner the reader waits without a time limit.
int DirectoryHandle::Impl::ScanTimeout() const {
  if (!scanner) return -1;
  // ceil keeps the wait from ending just short of next_scan; 0.4 ms left gives 1 ms.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_scan - std::chrono::steady_clock::now());
  // An overdue scan gives a negative wait, clamped to 0 so poll returns at once; a huge wait is
  // clamped to INT32_MAX.
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT32_MAX));
}

// A scanned tree is learned before the first read returns, as it is watched
// before: whatever another machine writes after it is reported.
void DirectoryHandle::Impl::LearnTree() {
  // The batch callback drops what this first scan finds: it only teaches the scanner the tree as
  // it stands.
  if (!scanner) return;
  scanner->Scan({[this] { return !stopping; }, [](const ChangeBatch&) {},
                 [this](const std::string& found) { return WatchFound(found); }, [this] { return !stopping; }});
  next_scan = std::chrono::steady_clock::now() + scan_every;
}

// The next interval counts from the end of a scan, so a slow share is not
// scanned back to back.
int DirectoryHandle::Impl::ScanIfDue(ChangeTranslator& translator) {
  if (!scanner || std::chrono::steady_clock::now() < next_scan) return 0;
  int error = 0;
  // Also records the error; a failure or stopping makes the callback return false, ending the
  // scan.
  const auto catch_up = [&] { return (error = CatchUp(translator)) == 0 && !stopping; };
  // Batches the scanner finds go to Queue and not to Deliver, as the scanner needs no Note of its
  // own findings.
  scanner->Scan({catch_up, [this](const ChangeBatch& batch) { Queue(batch); },
                 [this](const std::string& found) { return WatchFound(found); },
                 [&] { return BarrierWaiting() ? catch_up() : !stopping; }});
  next_scan = std::chrono::steady_clock::now() + scan_every;
  return error;
}

// A watch that already existed returns kAlready, so the scanner can tell a newly watched folder
// from a known one.
TreeScanner::FolderWatch DirectoryHandle::Impl::WatchFound(const std::string& found) {
  const FolderWatches::Watched watched = reader_watches->Watch(found);
  if (watched.wd < 0) return TreeScanner::FolderWatch::kFailed;
  return watched.is_new ? TreeScanner::FolderWatch::kAdded : TreeScanner::FolderWatch::kAlready;
}

// While a scan runs, inotify's news are taken in between folders: the kernel's
// queue is kept short, barriers are passed, and the scanner learns of local
// changes before it weighs what it found.
int DirectoryHandle::Impl::CatchUp(ChangeTranslator& translator) {
  // The same three steps as a pass of ServeEvents, run from inside a scan.
  const std::uint64_t requested = BarriersRequested();
  if (const int error = TakeKernelEvents(translator)) return error;
  PassBarriers(requested);
  return 0;
}

// Empties the kernel's queue at once, so that a slow reader of the records
// never makes the kernel drop changes.
int DirectoryHandle::Impl::TakeKernelEvents(ChangeTranslator& translator) {
  // 64 KiB, aligned so that inotify_event headers can be read from it in place.
  alignas(inotify_event) char events[64 * 1024];
  while (!stopping) {
    const ssize_t length = ::read(inotify.get(), events, sizeof events);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && errno != EAGAIN) return errno;
    // An empty queue while the translator still waits for the second half of a rename leads to
    // another read, not to the end of the drain.
    if (length <= 0 && translator.AwaitRenameInProgress()) continue;
    if (length <= 0) break;
    ChangeBatch batch;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      translator.Take(*event, batch);
      // Each record is a header and len bytes of name: with len 16, the next record starts
      // sizeof(inotify_event) + 16 bytes further on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    Deliver(batch);
  }
  // Once the queue is empty, the translator releases what it kept back, such as a rename whose
  // other half never came.
  ChangeBatch settled;
  translator.Settle(settled);
  Deliver(settled);
  return 0;
}

int DirectoryHandle::Impl::ConsumeWakeup() {
  std::uint64_t count = 0;
  return ::read(wakeup.get(), &count, sizeof count) < 0 && errno != EAGAIN ? errno : 0;
}

// What inotify reports is known to the scanner from then on, so that it never
// reports the same change a second time.
void DirectoryHandle::Impl::Deliver(const ChangeBatch& batch) {
  if (scanner) scanner->Note(batch);
  Queue(batch);
}

void DirectoryHandle::Impl::Queue(const ChangeBatch& batch) {
  std::function<void()> gone;
  {
    std::lock_guard lock(mutex);
    // Applying may make the queue ready, so an armed read completes here, on the reader thread.
    queue.Apply(batch);
    CompleteIfReady();
    // The exchange clears the handler, so a folder gone is told at most once; the call runs
    // outside the lock.
    if (batch.gone) gone = std::exchange(gone_handler, nullptr);
  }
  if (gone) gone();
}

void DirectoryHandle::Impl::SetReaderState(ReaderState state, int error) {
  {
    std::lock_guard lock(mutex);
    reader_state = state;
    reader_error = error;
  }
  // Notified after the lock is released; StartReader and Barrier wait on this.
  reader_news.notify_all();
}

std::uint64_t DirectoryHandle::Impl::BarriersRequested() {
  std::lock_guard lock(mutex);
  return barriers_requested;
}

bool DirectoryHandle::Impl::BarrierWaiting() {
  std::lock_guard lock(mutex);
  return barriers_requested > barriers_passed;
}

// requested is the count read before the drain, never a later one.
void DirectoryHandle::Impl::PassBarriers(std::uint64_t requested) {
  {
    std::lock_guard lock(mutex);
    barriers_passed = requested;
  }
  reader_news.notify_all();
}

// Outside the lock: the handler may take its time.
void DirectoryHandle::Impl::ReportProblems(std::vector<std::string>& problems) {
  if (problems.empty()) return;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex);
    // Copied under the lock so a handler replaced meanwhile is not called after it was swapped
    // out.
    handler = problem_handler;
  }
  if (handler) {
    for (const std::string& message : problems) handler(message);
  }
  problems.clear();
}

}  // namespace qx::dc
