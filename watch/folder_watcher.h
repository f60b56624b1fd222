// TForm1, the watcher of one monitored folder.
//
// For now this is the watcher the service module configures and supervises:
// it keeps its settings and its started/stopped state and does nothing on
// start and stop. Watching the folder tree replaces it.
#pragma once

#include <string>

#include "common/placement.h"

namespace qx {

class TForm1 {
 public:
  TForm1() = default;
  virtual ~TForm1() { bStopClick(); }
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Settings, filled by the service before Start.
  std::string ePath;     // monitored folder, with a trailing '/'
  std::string Label1;    // extension list
  std::string CJLabel1;  // backup folder; empty when backup is disabled
  int COMQXDicomVer = 0;
  void SetIconPlacement(int placement) { RadioGroup1 = LimitIconPlacement(placement); }
  int IconPlacement() const { return RadioGroup1; }

  void bStartClick() { watching_ = true; }
  void bStopClick() { watching_ = false; }
  bool Watching() const { return watching_; }
  // Full refresh; returns the number of icons made.
  int UpdateAllObjects() { return 0; }

 private:
  int RadioGroup1 = kPlacementInFile;
  bool watching_ = false;
};

}  // namespace qx
