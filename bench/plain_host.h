// The surroundings the command line gives a scan: a listing read once, fixed
// switches, no stop.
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
  int FileCount() const { return static_cast<int>(count_); }

  // The list for one scan, as the command line hands it over.
  ScanList List() const {
    return ScanList{folder_, UniqueFd(),
                    std::vector<std::string>(names_.begin(), names_.begin() + static_cast<long>(count_))};
  }

  Switches CurrentSwitches() override { return Switches{true, true, other_}; }
  void SetProgress(int done, int) override { done_ = done; }

 private:
  std::string folder_;
  std::vector<std::string> names_;
  size_t count_;
  bool other_;
  int done_ = 0;
};

}  // namespace torvane::bench
