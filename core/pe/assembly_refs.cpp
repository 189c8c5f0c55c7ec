// The other assemblies a .NET assembly references: its metadata's AssemblyRef table.
//
// The metadata's layout is that of ECMA-335 partition II: a root ("BSJB") with
// named streams; the table stream "#~" (or the uncompressed "#-") gives a row
// count for each table present, and the size of each row follows from those
// counts and from the heap index widths. The AssemblyRef table (0x23) comes
// after 35 others, whose row sizes are therefore all needed.
#include "core/pe/assembly_refs.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/pe/rva_name.h"

namespace torvane {
namespace {

// IMAGE_COR20_HEADER.MetaData
constexpr uint32_t kClrMetadataAt = 8;
constexpr uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
constexpr uint32_t kMaxVersionLength = 255;
constexpr uint16_t kMaxStreams = 16;
constexpr size_t kMaxStreamName = 32;

constexpr int kTableCount = 64;
constexpr int kAssemblyRef = 0x23;
constexpr uint16_t kAssemblyRefPublicKey = 0x0001;  // AssemblyFlags.PublicKey

// What a column holds, for its width.
enum Column : uint8_t {
  k2, k4,                 // fixed
  kString, kGuid, kBlob,  // heap indexes
  kField, kMethodDef, kParam, kTypeDef, kEvent, kProperty, kModuleRef,  // one table
  kTypeDefOrRef, kHasConstant, kHasCustomAttribute, kHasFieldMarshal, kHasDeclSecurity,
  kMemberRefParent, kHasSemantics, kMethodDefOrRef, kMemberForwarded, kImplementation,
  kCustomAttributeType, kResolutionScope, kTypeOrMethodDef,  // coded indexes
  kEnd,
};

// The columns of tables 0x00 to 0x22, those before AssemblyRef.
constexpr std::array<std::array<Column, 10>, kAssemblyRef> kSchema = {{
    {k2, kString, kGuid, kGuid, kGuid, kEnd},                     // 0x00 Module
    {kResolutionScope, kString, kString, kEnd},                   // 0x01 TypeRef
    {k4, kString, kString, kTypeDefOrRef, kField, kMethodDef, kEnd},  // 0x02 TypeDef
    {kField, kEnd},                                               // 0x03 FieldPtr
    {k2, kString, kBlob, kEnd},                                   // 0x04 Field
    {kMethodDef, kEnd},                                           // 0x05 MethodPtr
    {k4, k2, k2, kString, kBlob, kParam, kEnd},                   // 0x06 MethodDef
    {kParam, kEnd},                                               // 0x07 ParamPtr
    {k2, k2, kString, kEnd},                                      // 0x08 Param
    {kTypeDef, kTypeDefOrRef, kEnd},                              // 0x09 InterfaceImpl
    {kMemberRefParent, kString, kBlob, kEnd},                     // 0x0A MemberRef
    {k2, kHasConstant, kBlob, kEnd},                              // 0x0B Constant
    {kHasCustomAttribute, kCustomAttributeType, kBlob, kEnd},     // 0x0C CustomAttribute
    {kHasFieldMarshal, kBlob, kEnd},                              // 0x0D FieldMarshal
    {k2, kHasDeclSecurity, kBlob, kEnd},                          // 0x0E DeclSecurity
    {k2, k4, kTypeDef, kEnd},                                     // 0x0F ClassLayout
    {k4, kField, kEnd},                                           // 0x10 FieldLayout
    {kBlob, kEnd},                                                // 0x11 StandAloneSig
    {kTypeDef, kEvent, kEnd},                                     // 0x12 EventMap
    {kEvent, kEnd},                                               // 0x13 EventPtr
    {k2, kString, kTypeDefOrRef, kEnd},                           // 0x14 Event
    {kTypeDef, kProperty, kEnd},                                  // 0x15 PropertyMap
    {kProperty, kEnd},                                            // 0x16 PropertyPtr
    {k2, kString, kBlob, kEnd},                                   // 0x17 Property
    {k2, kMethodDef, kHasSemantics, kEnd},                        // 0x18 MethodSemantics
    {kTypeDef, kMethodDefOrRef, kMethodDefOrRef, kEnd},           // 0x19 MethodImpl
    {kString, kEnd},                                              // 0x1A ModuleRef
    {kBlob, kEnd},                                                // 0x1B TypeSpec
    {k2, kMemberForwarded, kString, kModuleRef, kEnd},            // 0x1C ImplMap
    {k4, kField, kEnd},                                           // 0x1D FieldRVA
    {k4, k4, kEnd},                                               // 0x1E EncLog
    {k4, kEnd},                                                   // 0x1F EncMap
    {k4, k2, k2, k2, k2, k4, kBlob, kString, kString, kEnd},      // 0x20 Assembly
    {k4, kEnd},                                                   // 0x21 AssemblyProcessor
    {k4, k4, k4, kEnd},                                           // 0x22 AssemblyOS
}};

struct CodedIndex {
  int tag_bits;
  std::array<int, 22> tables;  // -1 ends
};

CodedIndex Coded(Column column) {
  switch (column) {
    case kTypeDefOrRef: return {2, {0x02, 0x01, 0x1B, -1}};
    case kHasConstant: return {2, {0x04, 0x08, 0x17, -1}};
    case kHasCustomAttribute:
      return {5, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14, 0x11, 0x1A,
                  0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}};
    case kHasFieldMarshal: return {1, {0x04, 0x08, -1}};
    case kHasDeclSecurity: return {2, {0x02, 0x06, 0x20, -1}};
    case kMemberRefParent: return {3, {0x02, 0x01, 0x1A, 0x06, 0x1B, -1}};
    case kHasSemantics: return {1, {0x14, 0x17, -1}};
    case kMethodDefOrRef: return {1, {0x06, 0x0A, -1}};
    case kMemberForwarded: return {1, {0x04, 0x06, -1}};
    case kImplementation: return {2, {0x26, 0x23, 0x27, -1}};
    case kCustomAttributeType: return {3, {0x06, 0x0A, -1}};
    case kResolutionScope: return {2, {0x00, 0x1A, 0x23, 0x01, -1}};
    case kTypeOrMethodDef: return {1, {0x02, 0x06, -1}};
    default: return {0, {-1}};
  }
}

int SingleTable(Column column) {
  switch (column) {
    case kField: return 0x04;
    case kMethodDef: return 0x06;
    case kParam: return 0x08;
    case kTypeDef: return 0x02;
    case kEvent: return 0x14;
    case kProperty: return 0x17;
    case kModuleRef: return 0x1A;
    default: return -1;
  }
}

struct Heaps {
  bool wide_string = false, wide_guid = false, wide_blob = false;
};

uint32_t Width(Column column, const Heaps& heaps, const std::array<uint32_t, kTableCount>& rows) {
  switch (column) {
    case k2: return 2;
    case k4: return 4;
    case kString: return heaps.wide_string ? 4 : 2;
    case kGuid: return heaps.wide_guid ? 4 : 2;
    case kBlob: return heaps.wide_blob ? 4 : 2;
    case kEnd: return 0;
    default: break;
  }
  if (const int table = SingleTable(column); table >= 0) {
    return rows[static_cast<size_t>(table)] < 0x10000 ? 2 : 4;
  }
  const CodedIndex coded = Coded(column);
  uint32_t most = 0;
  for (int table : coded.tables) {
    if (table < 0) break;
    most = std::max(most, rows[static_cast<size_t>(table)]);
  }
  return most < (uint32_t{1} << (16 - coded.tag_bits)) ? 2 : 4;
}

uint32_t IndexAt(std::span<const uint8_t> row, uint32_t at, bool wide) {
  return wide ? LoadU32(row, at) : LoadU16(row, at);
}

struct Stream {
  uint32_t offset = 0;
  uint32_t size = 0;
  bool found = false;
};

}  // namespace

DirectoryRead ReadAssemblyRefs(ByteSource& source, const PeHeaders& headers, AssemblyRefSink& sink) {
  if (!headers.Complete()) return DirectoryRead::kAbsent;
  const uint32_t clr = headers.DataDirectory[kClrDirectory].VirtualAddress;
  if (clr == 0) return DirectoryRead::kAbsent;
  const SectionMap& map = headers.sections;
  uint32_t root = 0, signature = 0, version_length = 0;
  if (!map.ReadRvaU32(source, uint64_t{clr} + kClrMetadataAt, root) || root == 0 ||
      !map.ReadRvaU32(source, root, signature) || signature != kMetadataSignature ||
      !map.ReadRvaU32(source, uint64_t{root} + 12, version_length) ||
      version_length > kMaxVersionLength) {
    return DirectoryRead::kDamaged;
  }
  uint64_t at = uint64_t{root} + 16 + ((uint64_t{version_length} + 3) & ~uint64_t{3});
  uint16_t stream_count = 0;
  if (!map.ReadRvaU16(source, at + 2, stream_count) || stream_count > kMaxStreams) {
    return DirectoryRead::kDamaged;
  }
  at += 4;
  Stream tables, strings, blobs;
  std::string name;
  for (uint16_t i = 0; i < stream_count; ++i) {
    Stream stream;
    if (!map.ReadRvaU32(source, at, stream.offset) || !map.ReadRvaU32(source, at + 4, stream.size) ||
        !ReadRvaName(source, map, at + 8, kMaxStreamName, name)) {
      return DirectoryRead::kDamaged;
    }
    stream.found = true;
    at += 8 + ((name.size() + 4) & ~size_t{3});
    if (name == "#~" || name == "#-") tables = stream;
    if (name == "#Strings") strings = stream;
    if (name == "#Blob") blobs = stream;
  }
  if (!tables.found || !strings.found) return DirectoryRead::kDamaged;

  // The table stream's header: heap widths, the tables present, their row counts.
  const uint64_t table_stream = uint64_t{root} + tables.offset;
  std::array<uint8_t, 24> header;
  if (!map.ReadRva(source, table_stream, header)) return DirectoryRead::kDamaged;
  const uint8_t heap_sizes = header[6];
  const Heaps heaps{(heap_sizes & 0x01) != 0, (heap_sizes & 0x02) != 0, (heap_sizes & 0x04) != 0};
  const uint64_t valid = LoadU64(header, 8);
  std::array<uint32_t, kTableCount> rows{};
  uint64_t cursor = table_stream + header.size();
  for (int t = 0; t < kTableCount; ++t) {
    if ((valid >> t & 1) == 0) continue;
    if (!map.ReadRvaU32(source, cursor, rows[static_cast<size_t>(t)])) return DirectoryRead::kDamaged;
    cursor += 4;
  }
  // An uncompressed stream may carry four more bytes after the counts.
  if ((heap_sizes & 0x40) != 0) cursor += 4;
  if (rows[kAssemblyRef] == 0) return DirectoryRead::kWhole;

  // Skip the tables before AssemblyRef: their row sizes times their counts.
  for (int t = 0; t < kAssemblyRef; ++t) {
    uint32_t width = 0;
    for (Column column : kSchema[static_cast<size_t>(t)]) {
      if (column == kEnd) break;
      width += Width(column, heaps, rows);
    }
    cursor += uint64_t{width} * rows[static_cast<size_t>(t)];
  }
  // MajorVersion, MinorVersion, BuildNumber, RevisionNumber, Flags,
  // PublicKeyOrToken, Name, Culture, HashValue.
  const uint32_t blob_width = heaps.wide_blob ? 4 : 2;
  const uint32_t string_width = heaps.wide_string ? 4 : 2;
  const uint32_t row_size = 12 + blob_width + 2 * string_width + blob_width;
  const uint32_t count = std::min(rows[kAssemblyRef], kMaxAssemblyReferences);
  std::array<uint8_t, 32> row;
  const auto bytes = std::span(row).first(row_size);
  std::array<uint8_t, 4> length_bytes;
  std::array<uint8_t, 512> key;
  for (uint32_t r = 0; r < count; ++r) {
    if (!map.ReadRva(source, cursor + uint64_t{r} * row_size, bytes)) return DirectoryRead::kDamaged;
    const uint16_t flags = LoadU16(bytes, 8);
    const uint32_t key_index = IndexAt(bytes, 12, heaps.wide_blob);
    const uint32_t name_index = IndexAt(bytes, 12 + blob_width, heaps.wide_string);
    if (name_index >= strings.size ||
        !ReadRvaName(source, map, uint64_t{root} + strings.offset + name_index, kMaxLibraryName, name)) {
      return DirectoryRead::kDamaged;
    }
    // A blob starts with its length in one, two or four bytes (ECMA-335 II.24.2.4).
    std::span<const uint8_t> key_bytes;
    if (key_index != 0 && blobs.found && key_index < blobs.size) {
      const uint64_t blob = uint64_t{root} + blobs.offset + key_index;
      if (!map.ReadRva(source, blob, std::span(length_bytes).first(1))) return DirectoryRead::kDamaged;
      uint32_t length = 0, prefix = 1;
      if ((length_bytes[0] & 0x80) == 0) {
        length = length_bytes[0];
      } else if ((length_bytes[0] & 0xC0) == 0x80) {
        if (!map.ReadRva(source, blob, std::span(length_bytes).first(2))) return DirectoryRead::kDamaged;
        length = static_cast<uint32_t>((length_bytes[0] & 0x3F) << 8 | length_bytes[1]);
        prefix = 2;
      } else {
        return DirectoryRead::kDamaged;  // no key or token is that long
      }
      if (length > key.size() || !map.ReadRva(source, blob + prefix, std::span(key).first(length))) {
        return DirectoryRead::kDamaged;
      }
      key_bytes = std::span<const uint8_t>(key).first(length);
    }
    sink.Reference(name, key_bytes, (flags & kAssemblyRefPublicKey) != 0);
  }
  return rows[kAssemblyRef] > kMaxAssemblyReferences ? DirectoryRead::kDamaged : DirectoryRead::kWhole;
}

}  // namespace torvane
