// The surroundings the command line gives a scan: a listing read once, fixed
// switches, no stop and no input to process.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/scan/scan.h"

namespace torvane::bench {

class PlainHost final : public ScanHost {
 public:
  PlainHost(std::string folder, std::vector<std::string> names, bool other)
      : folder_(std::move(folder)), names_(std::move(names)), count_(names_.size()), other_(other) {}
  // Only the first `count` names are scanned.
  void Limit(size_t count) { count_ = std::min(count, names_.size()); }

  int FileCount() override { return static_cast<int>(count_); }
  std::string FileName(int index) override { return names_[static_cast<size_t>(index)]; }
  std::string FileFolder() override { return folder_; }
  bool DllChecked() override { return true; }
  bool ExeChecked() override { return true; }
  bool OtherChecked() override { return other_; }
  bool StopRequested() override { return false; }
  void ClearStop() override {}
  void SetProgress(const std::string& text) override { progress_ = text; }
  void ProcessPendingInput() override {}

 private:
  std::string folder_;
  std::vector<std::string> names_;
  size_t count_;
  bool other_;
  std::string progress_;
};

}  // namespace torvane::bench
