// Zero-ended names at relative virtual addresses, read with a cap on length.
#include "core/pe/rva_name.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace torvane {
namespace {

// Windows' buffers between two images: as many as the reader threads that
// use them at once, up to a bound on what is kept.
class WindowBuffers {
 public:
  std::unique_ptr<uint8_t[]> Take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<uint8_t[]> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
      }
    }
    return std::make_unique_for_overwrite<uint8_t[]>(RvaWindow::kWindow);
  }
  void Give(std::unique_ptr<uint8_t[]> buffer) {
    if (!buffer) return;
    const std::lock_guard lock(mutex_);
    if (free_.size() < kKept) free_.push_back(std::move(buffer));
  }

 private:
  static constexpr size_t kKept = 64;  // 4 MiB
  std::mutex mutex_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};

WindowBuffers& Buffers() {
  static WindowBuffers* const buffers = new WindowBuffers;  // never destroyed: readers may outlive main
  return *buffers;
}

}  // namespace

bool ReadRvaName(ByteSource& source, const SectionMap& sections, uint64_t rva, size_t max_length,
                 std::string& out) {
  out.clear();
  // Most names are short and lie well inside their section: one read of a chunk
  // finds the zero. Near a section's end the chunk would run past it, and the
  // name is then read byte by byte up to its zero.
  constexpr size_t kChunk = 64;
  std::array<uint8_t, kChunk> chunk;
  for (;;) {
    const size_t room = max_length - out.size();  // bytes the name may still have
    const size_t want = std::min(kChunk, room + 1);  // and its zero
    const auto part = std::span(chunk).first(want);
    if (!sections.ReadRva(source, rva + out.size(), part)) break;
    const auto* data = reinterpret_cast<const char*>(part.data());
    if (const void* zero = std::memchr(data, 0, want)) {
      out.append(data, static_cast<size_t>(static_cast<const char*>(zero) - data));
      return true;
    }
    if (want > room) {
      out.append(data, room);
      return false;
    }
    out.append(data, want);
  }
  for (uint8_t byte = 0;;) {
    if (!sections.ReadRva(source, rva + out.size(), std::span(&byte, 1))) return false;
    if (byte == 0) return true;
    if (out.size() == max_length) return false;
    out.push_back(static_cast<char>(byte));
  }
}

const uint8_t* RvaWindow::At(uint64_t offset, size_t count) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (offset < slot.start || offset - slot.start > slot.size || count > slot.size - (offset - slot.start)) {
      continue;
    }
    recent_ = i;
    return slot.bytes.get() + (offset - slot.start);
  }
  return nullptr;
}

std::optional<uint64_t> RvaWindow::Offset(uint64_t rva, uint64_t count) {
  // Where sections overlap, the stretch looked at last may not be the one the
  // table gives first: no shortcut, so that every reading of an image maps alike.
  if (sections_.Overlapping()) return sections_.FileOffset(rva, count);
  if (!stretch_known_ || !stretch_.Contains(rva)) {
    const auto stretch = sections_.StretchAt(rva);
    if (!stretch) return std::nullopt;
    stretch_ = *stretch;
    stretch_known_ = true;
  }
  if (!stretch_.Holds(rva, count)) return std::nullopt;
  return stretch_.offset + (rva - stretch_.rva);
}

bool RvaWindow::Move(uint64_t offset, size_t at_least, size_t wanted) {
  const uint64_t start = offset & ~uint64_t{0xFFF};
  const uint64_t file = source_.Size();
  if (offset > file || at_least > file - offset) return false;
  Slot& slot = slots_[1 - recent_];
  const uint64_t reach = std::max<uint64_t>(offset - start + at_least, std::min(wanted, kWindow));
  const auto size = static_cast<size_t>(std::min<uint64_t>({file - start, kWindow, reach}));
  slot.size = 0;
  if (!slot.bytes) slot.bytes = Buffers().Take();
  if (offset - start + at_least <= size && source_.ReadAt(start, std::span(slot.bytes.get(), size))) {
    slot.start = start;
    slot.size = size;
  } else if (at_least <= size && source_.ReadAt(offset, std::span(slot.bytes.get(), at_least))) {
    slot.start = offset;
    slot.size = at_least;
  } else {
    return false;
  }
  recent_ = 1 - recent_;
  return true;
}

RvaWindow::~RvaWindow() {
  for (Slot& slot : slots_) Buffers().Give(std::move(slot.bytes));
}

void RvaWindow::Hold(uint64_t offset, size_t size) {
  if (At(offset, 1) == nullptr) Move(offset, 1, size);
}

void RvaWindow::HoldAll(uint64_t offset, size_t size) {
  const uint64_t file = source_.Size();
  if (offset >= file) return;
  const uint64_t start = offset & ~uint64_t{0xFFF};
  const auto reach = static_cast<size_t>(std::min<uint64_t>({file - offset, kWindow - (offset - start), size}));
  if (At(offset, std::max<size_t>(reach, 1)) == nullptr) Move(offset, 1, offset - start + reach);
}

bool RvaWindow::Read(uint64_t rva, std::span<uint8_t> out) {
  const auto offset = Offset(rva, out.size());
  if (!offset) return false;
  if (out.size() > kWindow) return source_.ReadAt(*offset, out);
  const uint8_t* bytes = At(*offset, out.size());
  if (bytes == nullptr) {
    if (!Move(*offset, std::max<size_t>(out.size(), 1))) return false;
    bytes = At(*offset, out.size());
    if (bytes == nullptr) return false;
  }
  std::memcpy(out.data(), bytes, out.size());
  return true;
}

bool RvaWindow::Maps(uint64_t rva, uint64_t count) {
  const auto offset = Offset(rva, count);
  return offset && *offset <= source_.Size() && count <= source_.Size() - *offset;
}

bool RvaWindow::ReadU16(uint64_t rva, uint16_t& value) {
  std::array<uint8_t, 2> b;
  if (!Read(rva, b)) return false;
  value = LoadU16(b, 0);
  return true;
}

bool RvaWindow::ReadU32(uint64_t rva, uint32_t& value) {
  std::array<uint8_t, 4> b;
  if (!Read(rva, b)) return false;
  value = LoadU32(b, 0);
  return true;
}

bool RvaWindow::ReadU64(uint64_t rva, uint64_t& value) {
  std::array<uint8_t, 8> b;
  if (!Read(rva, b)) return false;
  value = LoadU64(b, 0);
  return true;
}

std::optional<std::string_view> RvaWindow::Name(uint64_t rva, size_t max_length, size_t wanted) {
  // Only the first byte's place is known before the zero is found; the name
  // may run to the end of its section and no further.
  const auto first = Offset(rva, 1);
  if (!first) return std::nullopt;
  const auto in_window = [&]() -> std::optional<std::string_view> {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Slot& slot = slots_[i];
      if (*first < slot.start || *first - slot.start >= slot.size) continue;
      const size_t at = static_cast<size_t>(*first - slot.start);
      const size_t span = std::min(slot.size - at, max_length + 1);
      const auto* data = reinterpret_cast<const char*>(slot.bytes.get() + at);
      const void* zero = std::memchr(data, 0, span);
      if (zero == nullptr) continue;
      const auto length = static_cast<size_t>(static_cast<const char*>(zero) - data);
      // The name and its zero must lie in the section, as a read of them would.
      if (!Offset(rva, length + 1)) return std::nullopt;
      recent_ = i;
      return std::string_view(data, length);
    }
    return std::nullopt;
  };
  if (const auto name = in_window()) return name;
  if (Move(*first, 1, wanted)) {
    if (const auto name = in_window()) return name;
  }
  // A name longer than a window, or one the windows cannot reach.
  if (!ReadRvaName(source_, sections_, rva, max_length, fallback_)) return std::nullopt;
  return std::string_view(fallback_);
}

}  // namespace torvane
