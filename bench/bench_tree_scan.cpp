// What a scan of a watched tree on a share costs: the scanner that finds
// other machines' writes, over a tree of FILES files in FOLDERS folders, on
// the local disk and through a bindfs mount of it (a FUSE file system, as a
// share is seen). The CPU time of the scan alone (getrusage of this thread)
// is set against `find` over the same tree in the same run (CPU of the
// child):
//   learning scan (every file stat'ed)  vs  find -type f -printf '%s %T@'
//   unchanged scan (a stat per folder)  vs  find -type d
//
//   bench_tree_scan [FILES] [FOLDERS] [ROUNDS]    (defaults 100000 1000 5)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dirchanges/live_tree.h"
#include "platform/dirchanges/tree_scanner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qx::dc::ChangeBatch;
using qx::dc::LiveTree;
using qx::dc::TreeScanner;

struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double CpuMs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return CpuMs(usage);
}

double ChildrenCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return CpuMs(usage);
}

// Ten folders at the top, the rest spread below them; the files spread over
// the lower folders.
void MakeTree(const fs::path& root, int files, int folders) {
  const int top = 10;
  std::vector<fs::path> leaves;
  for (int t = 0; t < top; ++t) fs::create_directories(root / ("t" + std::to_string(t)));
  for (int f = 0; f < folders - top; ++f) {
    leaves.push_back(root / ("t" + std::to_string(f % top)) / ("f" + std::to_string(f)));
    fs::create_directory(leaves.back());
  }
  for (int i = 0; i < files; ++i) {
    std::ofstream(leaves[static_cast<std::size_t>(i) % leaves.size()] / ("IMG" + std::to_string(i) + ".dcm"))
        << "x";
  }
}

Cost TimeScan(TreeScanner& scanner, int& records) {
  const auto start = Clock::now();
  const double cpu = ThreadCpuMs();
  scanner.Scan({[] { return true; },
                [&records](const ChangeBatch& batch) { records += static_cast<int>(batch.changes.size()); },
                [](const std::string&) { return TreeScanner::FolderWatch::kAdded; }, [] { return true; }});
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), ThreadCpuMs() - cpu};
}

Cost TimeCommand(const std::string& command) {
  const auto start = Clock::now();
  const double cpu = ChildrenCpuMs();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), ChildrenCpuMs() - cpu};
}

Cost Median(std::vector<Cost> costs) {
  std::ranges::sort(costs, {}, &Cost::cpu_ms);
  return costs[costs.size() / 2];
}

void Row(const std::string& what, const Cost& ours, const Cost& find) {
  std::printf("| %s | %.1f ms (%.1f ms) | %.1f ms (%.1f ms) | %.2f |\n", what.c_str(), ours.cpu_ms, ours.wall_ms,
              find.cpu_ms, find.wall_ms, find.cpu_ms > 0 ? ours.cpu_ms / find.cpu_ms : 0.0);
}

void Bench(const std::string& label, const fs::path& tree, int rounds) {
  TreeScanner scanner(std::make_unique<LiveTree>(tree.string()), 0x1 | 0x8, true);
  int records = 0;
  const Cost learn = TimeScan(scanner, records);
  const Cost find_files = TimeCommand("find '" + tree.string() + "' -type f -printf '%s %T@\\n' > /dev/null");
  std::vector<Cost> ours, finds;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(TimeScan(scanner, records));
    finds.push_back(TimeCommand("find '" + tree.string() + "' -type d > /dev/null"));
  }
  if (records != 0) throw std::runtime_error("an unchanged tree reported " + std::to_string(records) + " records");
  Row(label + ": learning scan", learn, find_files);
  Row(label + ": unchanged scan", Median(ours), Median(finds));
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path base = fs::temp_directory_path() / ("qx_bench_scan_" + std::to_string(::getpid()));
  const fs::path tree = base / "tree";
  const fs::path mount = base / "mount";
  bool mounted = false;
  try {
    MakeTree(tree, files, folders);
    fs::create_directories(mount);
    std::printf("%d files in %d folders; CPU of the scan alone (wall in brackets), medians of %d rounds\n\n", files,
                folders, rounds);
    std::printf("| scan | scanner CPU (wall) | find CPU (wall) | ratio |\n|---|---|---|---|\n");
    Bench("local disk", tree, rounds);
    mounted = std::system(("bindfs '" + tree.string() + "' '" + mount.string() + "' 2>/dev/null").c_str()) == 0;
    if (mounted) {
      Bench("bindfs mount", mount, rounds);
    } else {
      std::cerr << "bindfs cannot mount here: the mount is left out\n";
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
  }
  if (mounted && std::system(("fusermount -u '" + mount.string() + "'").c_str()) != 0) {
    std::cerr << "cannot unmount " << mount << '\n';
    return 1;
  }
  fs::remove_all(base);
  return 0;
}
