// The rows of a scan kept for an export that is written when the scan ends, in a few bytes each.
#include "core/export/kept_rows.h"

#include <algorithm>

#include "core/scan/identity.h"
#include "core/text/detail_texts.h"

namespace torvane {
namespace {

enum Has : uint8_t { kCreated = 1, kModified = 2, kSize = 4 };

void PutNumber(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void PutSigned(std::string& out, int64_t value) {
  PutNumber(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out += text;
}

// Reads back what the Put functions wrote; no read goes past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ >= bytes_.size(); }

  uint64_t Number() {
    uint64_t value = 0;
    for (int shift = 0; at_ < bytes_.size() && shift < 64; shift += 7) {
      const auto byte = static_cast<uint8_t>(bytes_[at_++]);
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
    }
    return value;
  }
  int64_t Signed() {
    const uint64_t value = Number();
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
  }
  std::string_view Text() { return Bytes(static_cast<size_t>(Number())); }
  std::string_view Bytes(size_t count) {
    count = std::min(count, bytes_.size() - at_);
    const std::string_view text = bytes_.substr(at_, count);
    at_ += count;
    return text;
  }
  uint8_t Byte() { return at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_++]) : 0; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

uint32_t KeptRows::Intern(const std::string& text) {
  const auto [it, added] = text_numbers_.try_emplace(text, static_cast<uint32_t>(texts_.size()));
  if (added) texts_.push_back(text);
  return it->second;
}

void KeptRows::Add(const FileRow& row, std::string_view attribute) {
  // A record: the name as the length it shares with the one before and the
  // bytes after that; the kind's text by number; the version; which values the
  // row has and the values; the details text and the 属性 text by number.
  size_t shared = 0;
  const size_t most = std::min(last_name_.size(), row.name.size());
  while (shared < most && last_name_[shared] == row.name[shared]) ++shared;
  PutNumber(packed_, shared);
  PutText(packed_, std::string_view(row.name).substr(shared));
  last_name_ = row.name;
  PutNumber(packed_, Intern(row.kind));
  PutText(packed_, row.version);
  packed_ += static_cast<char>((row.has_created ? kCreated : 0) | (row.has_modified ? kModified : 0) |
                               (row.has_size ? kSize : 0));
  if (row.has_created) PutSigned(packed_, row.created_seconds);
  if (row.has_modified) PutSigned(packed_, row.modified_seconds);
  if (row.has_size) PutNumber(packed_, row.size_bytes);
  PutNumber(packed_, Intern(DetailsText(row)));
  // The identity is the file's own: kept as text, not interned.
  PutText(packed_, row.identity ? IdentityText(*row.identity, "；") : std::string());
  PutNumber(packed_, Intern(std::string(attribute)));
  ++count_;
}

size_t KeptRows::HeldBytes() const {
  size_t bytes = packed_.size();
  for (const std::string& text : texts_) bytes += text.size();
  return bytes;
}

void KeptRows::ForEach(const Visit& visit) const {
  Reader reader(packed_);
  std::array<std::string, 7> cells;  // 文件名 类型 版本 创建时间 修改时间 长度 属性
  std::string& name = cells[0];
  name.clear();
  std::string details;
  while (!reader.AtEnd()) {
    const auto shared = static_cast<size_t>(reader.Number());
    name.resize(std::min(shared, name.size()));
    name += reader.Text();
    cells[1] = texts_.at(static_cast<size_t>(reader.Number()));
    cells[2] = reader.Text();
    const uint8_t has = reader.Byte();
    cells[3] = (has & kCreated) != 0 ? FileTimeCellText(reader.Signed()) : std::string();
    cells[4] = (has & kModified) != 0 ? FileTimeCellText(reader.Signed()) : std::string();
    cells[5] = (has & kSize) != 0 ? SizeCellText(reader.Number()) : std::string();
    details = texts_.at(static_cast<size_t>(reader.Number()));
    const std::string_view identity = reader.Text();
    if (!identity.empty()) {
      if (!details.empty()) details += "；";
      details += identity;
    }
    cells[6] = texts_.at(static_cast<size_t>(reader.Number()));
    if (!visit(cells, details)) return;
  }
}

}  // namespace torvane
