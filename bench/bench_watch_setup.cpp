// How long the first directory-change read takes to watch a whole tree of
// folders, against `find <tree> -type d | wc -l` over the same tree in the
// same run: both have to visit every folder once.
//
//   bench_watch_setup [FOLDERS] [ROUNDS]     (defaults 10000 and 5)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dirchanges/dirchanges.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qx::dc::CompletionPort;
using qx::dc::DirectoryHandle;

constexpr std::uint32_t kServiceFilter = qx::dc::kNotifyFileName | qx::dc::kNotifySize;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Folder i (from 1) lies in folder (i - 1) / 10, the root being 0: ten
// folders at the top, a hundred below them, and so on.
std::vector<fs::path> MakeTree(const fs::path& root, int folders) {
  std::vector<fs::path> paths{root};
  for (int i = 1; i <= folders; ++i) {
    paths.push_back(paths[(i - 1) / 10] / ("d" + std::to_string(i)));
    fs::create_directory(paths.back());
  }
  return paths;
}

// Times Open and the first read, then proves the deepest folder is watched
// by writing a file there and waiting for its record.
double TimeWatchSetup(const fs::path& root, const fs::path& deepest) {
  CompletionPort port;
  qx::dc::ChangeList read;
  int error = 0;
  const Clock::time_point start = Clock::now();
  std::unique_ptr<DirectoryHandle> handle = DirectoryHandle::Open(root.string(), error);
  if (!handle) throw std::runtime_error("cannot open " + root.string() + ": error " + std::to_string(error));
  handle->Associate(port, 1);
  handle->SetProblemHandler([](const std::string& message) { std::cerr << message << '\n'; });
  if (!handle->ReadChanges(read, true, kServiceFilter, nullptr, error)) {
    throw std::runtime_error("cannot read changes: error " + std::to_string(error));
  }
  const double elapsed = MillisecondsSince(start);

  std::ofstream(deepest / "probe") << "probe";
  const std::string expected = fs::relative(deepest / "probe", root).string();
  for (;;) {
    port.Get();
    for (const qx::dc::ChangeRecord& record : read.changes) {
      if (record.path == expected && record.action == qx::dc::kActionModified) {
        fs::remove(deepest / "probe");
        return elapsed;
      }
    }
    if (!handle->ReadChanges(read, true, kServiceFilter, nullptr, error)) {
      throw std::runtime_error("cannot read changes: error " + std::to_string(error));
    }
  }
}

double TimeFind(const fs::path& root, int expected_folders) {
  const std::string command = "find '" + root.string() + "' -type d | wc -l";
  const Clock::time_point start = Clock::now();
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  int counted = 0;
  if (std::fscanf(pipe.get(), "%d", &counted) != 1) throw std::runtime_error("no count from " + command);
  const double elapsed = MillisecondsSince(start);
  if (counted != expected_folders) {
    throw std::runtime_error(command + " counted " + std::to_string(counted) + " folders");
  }
  return elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Run(int folders, int rounds) {
  const fs::path root = fs::temp_directory_path() / ("qx_bench_watch_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directory(root);
  struct RemoveTree {
    fs::path root;
    ~RemoveTree() {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
  } remove_tree{root};
  const std::vector<fs::path> paths = MakeTree(root, folders);
  TimeFind(root, folders + 1);  // both measurements start from a warm cache
  std::vector<double> watch_ms, find_ms;
  for (int round = 0; round < rounds; ++round) {
    watch_ms.push_back(TimeWatchSetup(root, paths.back()));
    find_ms.push_back(TimeFind(root, folders + 1));
  }
  const double watch = Median(watch_ms);
  const double find = Median(find_ms);
  std::printf("folders: %d (+ the watched folder), rounds: %d, medians:\n", folders, rounds);
  std::printf("  watch set-up (Open + first ReadChanges): %8.2f ms\n", watch);
  std::printf("  find -type d | wc -l:                    %8.2f ms\n", find);
  std::printf("  ratio watch set-up / find:               %8.2f\n", watch / find);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int folders = argc > 1 ? std::stoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    if (folders < 1 || rounds < 1) throw std::invalid_argument("FOLDERS and ROUNDS must be positive");
    Run(folders, rounds);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench_watch_setup: " << e.what() << '\n';
    return 1;
  }
}
