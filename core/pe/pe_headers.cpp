// The headers of a PE image, parsed once into the format's own field names.
#include "core/pe/pe_headers.h"

#include <algorithm>

namespace torvane {
namespace {

constexpr uint64_t kNewHeaderPointerAt = 0x3C;  // e_lfanew
constexpr size_t kFileHeaderSize = 20;
// IMAGE_OPTIONAL_HEADER64 with all sixteen directories; PE32's is 16 bytes shorter.
constexpr size_t kLargestOptionalHeader = 240;
// SectionAlignment, FileAlignment, SizeOfImage and SizeOfHeaders all end by here:
// a shorter optional header cannot say how the sections are laid out.
constexpr size_t kLayoutEnd = 64;

// The optional header's bytes as far as they were read; a field that does not
// lie wholly within them reads as zero.
class OptionalBytes {
 public:
  OptionalBytes(const std::array<uint8_t, kLargestOptionalHeader>& bytes, size_t size)
      : bytes_(std::span<const uint8_t>(bytes).first(size)) {}
  size_t size() const { return bytes_.size(); }
  bool Holds(size_t at, size_t width) const { return at + width <= bytes_.size(); }
  uint8_t U8(size_t at) const { return Holds(at, 1) ? bytes_[at] : 0; }
  uint16_t U16(size_t at) const { return Holds(at, 2) ? LoadU16(bytes_, at) : 0; }
  uint32_t U32(size_t at) const { return Holds(at, 4) ? LoadU32(bytes_, at) : 0; }
  uint64_t U64(size_t at) const { return Holds(at, 8) ? LoadU64(bytes_, at) : 0; }

 private:
  std::span<const uint8_t> bytes_;
};

void ReadFileHeader(std::span<const uint8_t> b, PeHeaders& h) {
  h.Machine = LoadU16(b, 0);
  h.NumberOfSections = LoadU16(b, 2);
  h.TimeDateStamp = LoadU32(b, 4);
  h.PointerToSymbolTable = LoadU32(b, 8);
  h.NumberOfSymbols = LoadU32(b, 12);
  h.SizeOfOptionalHeader = LoadU16(b, 16);
  h.Characteristics = LoadU16(b, 18);
}

// Both kinds share their first 24 bytes and, from SectionAlignment on, their
// order; PE32+ has no BaseOfData, a 64-bit ImageBase and 64-bit stack and heap sizes.
void ReadOptionalHeader(const OptionalBytes& b, PeHeaders& h) {
  const bool plus = h.IsPe32Plus();
  h.MajorLinkerVersion = b.U8(2);
  h.MinorLinkerVersion = b.U8(3);
  h.SizeOfCode = b.U32(4);
  h.SizeOfInitializedData = b.U32(8);
  h.SizeOfUninitializedData = b.U32(12);
  h.AddressOfEntryPoint = b.U32(16);
  h.BaseOfCode = b.U32(20);
  if (plus) {
    h.ImageBase = b.U64(24);
  } else {
    h.BaseOfData = b.U32(24);
    h.ImageBase = b.U32(28);
  }
  h.SectionAlignment = b.U32(32);
  h.FileAlignment = b.U32(36);
  h.MajorOperatingSystemVersion = b.U16(40);
  h.MinorOperatingSystemVersion = b.U16(42);
  h.MajorImageVersion = b.U16(44);
  h.MinorImageVersion = b.U16(46);
  h.MajorSubsystemVersion = b.U16(48);
  h.MinorSubsystemVersion = b.U16(50);
  h.Win32VersionValue = b.U32(52);
  h.SizeOfImage = b.U32(56);
  h.SizeOfHeaders = b.U32(60);
  h.CheckSum = b.U32(64);
  h.Subsystem = b.U16(68);
  h.DllCharacteristics = b.U16(70);
  size_t at = 72;
  const auto size_field = [&] {
    const uint64_t value = plus ? b.U64(at) : b.U32(at);
    at += plus ? 8 : 4;
    return value;
  };
  h.SizeOfStackReserve = size_field();
  h.SizeOfStackCommit = size_field();
  h.SizeOfHeapReserve = size_field();
  h.SizeOfHeapCommit = size_field();
  h.LoaderFlags = b.U32(at);
  h.NumberOfRvaAndSizes = b.U32(at + 4);
  const size_t directories = at + 8;
  for (size_t i = 0; i < kDataDirectoryCount && i < h.NumberOfRvaAndSizes; ++i) {
    const size_t entry = directories + i * 8;
    if (!b.Holds(entry, 8)) break;
    h.DataDirectory[i] = {b.U32(entry), b.U32(entry + 4)};
  }
}

}  // namespace

PeHeaders ReadPeHeaders(ByteSource& source) {
  PeHeaders h;
  uint16_t dos_signature = 0;
  if (!source.ReadU16(0, dos_signature) || dos_signature != kDosSignature) {
    h.problem = PeProblem::kNoDosHeader;
    return h;
  }
  if (!source.ReadU32(kNewHeaderPointerAt, h.e_lfanew)) {
    h.problem = PeProblem::kNoNewHeader;
    return h;
  }
  uint32_t signature = 0;
  if (!source.ReadU32(h.e_lfanew, signature) || signature != kPeSignature) {
    h.problem = PeProblem::kNoPeSignature;
    return h;
  }
  std::array<uint8_t, kFileHeaderSize> file_header;
  if (!source.ReadAt(uint64_t{h.e_lfanew} + 4, file_header)) {
    h.problem = PeProblem::kFileHeaderCut;
    return h;
  }
  ReadFileHeader(file_header, h);

  // As much of the optional header as it claims and the file holds: a field
  // past either end is not there, but those before it still are.
  const uint64_t at = h.OptionalHeaderOffset();
  const uint64_t in_file = at < source.Size() ? source.Size() - at : 0;
  size_t size = static_cast<size_t>(
      std::min<uint64_t>({h.SizeOfOptionalHeader, kLargestOptionalHeader, in_file}));
  std::array<uint8_t, kLargestOptionalHeader> optional{};
  if (!source.ReadAt(at, std::span(optional).first(size))) size = 0;
  const OptionalBytes bytes(optional, size);
  if (bytes.size() < 2) {
    h.problem = PeProblem::kNoOptionalHeader;
    return h;
  }
  h.Magic = bytes.U16(0);
  if (h.Magic != kPe32Magic && h.Magic != kPe32PlusMagic) {
    h.problem = PeProblem::kUnknownMagic;
    return h;
  }
  ReadOptionalHeader(bytes, h);
  if (bytes.size() < kLayoutEnd) {
    h.problem = PeProblem::kOptionalHeaderShort;
    return h;
  }

  if (SectionMap::TooMany(h.NumberOfSections)) {
    h.problem = PeProblem::kTooManySections;
    return h;
  }
  const SectionMap::Layout layout{h.SectionTableOffset(), h.NumberOfSections, h.SectionAlignment,
                                  h.FileAlignment, h.SizeOfHeaders};
  h.problem = h.sections.Load(source, layout) ? PeProblem::kNone : PeProblem::kSectionTableCut;
  return h;
}

}  // namespace torvane
