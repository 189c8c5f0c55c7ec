// The rows of a scan kept for an export that is written when the scan ends, in a few bytes each.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/export/export_workbook.h"
#include "core/scan/inspect.h"

namespace torvane {

// A front end that prints rows as they come keeps them here for the workbook.
// A name is kept as the bytes it does not share with the name before it (a
// tree's files come folder by folder, so a file's folder path is mostly held
// once), times and sizes as the numbers they were read as, and the few distinct
// details texts once each. The table's texts are made again when read, from
// the same values and by the same functions as the scan made them.
class KeptRows final : public WorkbookRows {
 public:
  // `attribute`: the 属性 cell, where the load check filled it.
  void Add(const FileRow& row, std::string_view attribute = {});

  size_t Count() const { return count_; }
  // The bytes of the records and the texts held once.
  size_t HeldBytes() const;

  void ForEach(const Visit& visit) const override;
  bool HasDetails() const override { return true; }

 private:
  uint32_t Intern(const std::string& text);

  std::string packed_;  // one record per row, see Add
  std::string last_name_;
  std::vector<std::string> texts_;  // the details texts, by number
  std::unordered_map<std::string, uint32_t> text_numbers_;
  size_t count_ = 0;
};

}  // namespace torvane
