// The headers of a PE image, parsed once into the format's own field names.
//
// Every reader of an image (machine details, version, and those to come: imports,
// exports, signature) starts from this one parse instead of reading offsets of
// its own. Fields keep the names of IMAGE_DOS_HEADER, IMAGE_FILE_HEADER,
// IMAGE_OPTIONAL_HEADER32/64 and IMAGE_DATA_DIRECTORY, so that a reader can be
// checked against the format's documents line by line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/pe/byte_source.h"
#include "core/pe/section_map.h"

namespace torvane {

inline constexpr uint16_t kDosSignature = 0x5A4D;  // "MZ"
inline constexpr uint32_t kPeSignature = 0x4550;   // "PE\0\0"
inline constexpr uint16_t kPe32Magic = 0x10B;
inline constexpr uint16_t kPe32PlusMagic = 0x20B;

// IMAGE_FILE_HEADER.Characteristics
inline constexpr uint16_t kFileDll = 0x2000;  // IMAGE_FILE_DLL

// Indices into DataDirectory (IMAGE_DIRECTORY_ENTRY_*).
inline constexpr size_t kExportDirectory = 0;
inline constexpr size_t kImportDirectory = 1;
inline constexpr size_t kResourceDirectory = 2;
inline constexpr size_t kExceptionDirectory = 3;
// Its VirtualAddress is a file offset, not an RVA: the certificates are not mapped.
inline constexpr size_t kSecurityDirectory = 4;
inline constexpr size_t kBaseRelocationDirectory = 5;
inline constexpr size_t kDebugDirectory = 6;
inline constexpr size_t kArchitectureDirectory = 7;
inline constexpr size_t kGlobalPtrDirectory = 8;
inline constexpr size_t kTlsDirectory = 9;
inline constexpr size_t kLoadConfigDirectory = 10;
inline constexpr size_t kBoundImportDirectory = 11;
inline constexpr size_t kIatDirectory = 12;
inline constexpr size_t kDelayImportDirectory = 13;
inline constexpr size_t kClrDirectory = 14;  // IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR
inline constexpr size_t kDataDirectoryCount = 16;

struct DataDirectoryEntry {
  uint32_t VirtualAddress = 0;
  uint32_t Size = 0;

  bool operator==(const DataDirectoryEntry&) const = default;
};

// Where the parse stopped, in the order it meets the headers. Every field read
// before the damage is valid; every field after it stays zero. So a damaged
// image still tells what could be told before the damage.
enum class PeProblem {
  kNone,                 // every header and the section table were read
  kNoDosHeader,          // no "MZ" at the start: not an executable image
  kNoNewHeader,          // "MZ", but e_lfanew lies past the end: a DOS program
  kNoPeSignature,        // e_lfanew leads to no "PE\0\0": DOS, NE, LE or LX
  kFileHeaderCut,        // the file header runs past the end of the file
  kNoOptionalHeader,     // SizeOfOptionalHeader below 2, or the magic past the end
  kUnknownMagic,         // an optional header neither PE32 nor PE32+ (Magic holds it)
  kOptionalHeaderShort,  // ends (or the file does) before SizeOfHeaders: no layout
  kTooManySections,      // more sections than the loader takes
  kSectionTableCut,      // the section table runs past the end of the file
};

struct PeHeaders {
  PeProblem problem = PeProblem::kNoDosHeader;

  // IMAGE_DOS_HEADER: only the pointer to the new header matters.
  uint32_t e_lfanew = 0;

  // IMAGE_FILE_HEADER, after the signature at e_lfanew.
  uint16_t Machine = 0;
  uint16_t NumberOfSections = 0;
  uint32_t TimeDateStamp = 0;
  uint32_t PointerToSymbolTable = 0;
  uint32_t NumberOfSymbols = 0;
  uint16_t SizeOfOptionalHeader = 0;
  uint16_t Characteristics = 0;

  // IMAGE_OPTIONAL_HEADER32 or 64, as Magic says. A field that lies past
  // SizeOfOptionalHeader or past the end of the file stays zero, as does
  // BaseOfData in PE32+, which has none.
  uint16_t Magic = 0;
  uint8_t MajorLinkerVersion = 0;
  uint8_t MinorLinkerVersion = 0;
  uint32_t SizeOfCode = 0;
  uint32_t SizeOfInitializedData = 0;
  uint32_t SizeOfUninitializedData = 0;
  uint32_t AddressOfEntryPoint = 0;
  uint32_t BaseOfCode = 0;
  uint32_t BaseOfData = 0;
  uint64_t ImageBase = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint16_t MajorOperatingSystemVersion = 0;
  uint16_t MinorOperatingSystemVersion = 0;
  uint16_t MajorImageVersion = 0;
  uint16_t MinorImageVersion = 0;
  uint16_t MajorSubsystemVersion = 0;
  uint16_t MinorSubsystemVersion = 0;
  uint32_t Win32VersionValue = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t CheckSum = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  uint64_t SizeOfStackReserve = 0;
  uint64_t SizeOfStackCommit = 0;
  uint64_t SizeOfHeapReserve = 0;
  uint64_t SizeOfHeapCommit = 0;
  uint32_t LoaderFlags = 0;
  uint32_t NumberOfRvaAndSizes = 0;
  // An entry at or past NumberOfRvaAndSizes, or one the header has no room for,
  // is not there: both its fields are zero.
  std::array<DataDirectoryEntry, kDataDirectoryCount> DataDirectory{};

  // The section table, which maps RVAs to bytes of the file: filled only when
  // `problem` is kNone.
  SectionMap sections;

  // The file header's fields are valid.
  bool HasFileHeader() const {
    return problem == PeProblem::kNone || problem > PeProblem::kFileHeaderCut;
  }
  // Magic is PE32 or PE32+; the optional header's fields are valid as far as its bytes reach.
  bool HasOptionalHeader() const {
    return problem == PeProblem::kNone || problem > PeProblem::kUnknownMagic;
  }
  // Everything was read and `sections` maps RVAs.
  bool Complete() const { return problem == PeProblem::kNone; }
  bool IsPe32Plus() const { return Magic == kPe32PlusMagic; }

  // File offsets of the optional header and of the section table.
  uint64_t OptionalHeaderOffset() const { return uint64_t{e_lfanew} + 4 + 20; }
  uint64_t SectionTableOffset() const { return OptionalHeaderOffset() + SizeOfOptionalHeader; }
};

// Parses the headers through `source`; every read is bounded.
PeHeaders ReadPeHeaders(ByteSource& source);

}  // namespace torvane
