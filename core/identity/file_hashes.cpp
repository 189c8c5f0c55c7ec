// The file's SHA-256 and its Authenticode digests, read in one streaming pass.
#include "core/identity/file_hashes.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/identity/digest.h"
#include "core/io/read_at.h"

namespace torvane {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

// Within the optional header, of PE32 and PE32+ alike.
constexpr uint64_t kCheckSumAt = 64;
constexpr uint64_t kDataDirectoryAt32 = 96;
constexpr uint64_t kDataDirectoryAt64 = 112;
constexpr uint64_t kDataDirectoryEntrySize = 8;

struct Range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// What Authenticode signs, in the order it is hashed ("Calculating the PE Image
// Hash"): the headers without the checksum field and the security directory's
// entry, the sections in the order of their file offsets, then whatever follows
// the last of them up to the certificate table.
std::vector<Range> AuthenticodeRanges(const PeHeaders& headers, uint64_t file_size) {
  std::vector<Range> ranges;
  auto add = [&ranges](uint64_t begin, uint64_t end) {
    if (end > begin) ranges.push_back({begin, end});
  };
  const uint64_t optional = headers.OptionalHeaderOffset();
  const uint64_t checksum = optional + kCheckSumAt;
  const uint64_t headers_end = headers.SizeOfHeaders;
  const uint64_t entry = optional + (headers.IsPe32Plus() ? kDataDirectoryAt64 : kDataDirectoryAt32) +
                         kSecurityDirectory * kDataDirectoryEntrySize;
  // An image whose header has no room for the entry has none to leave out.
  const bool has_entry = headers.NumberOfRvaAndSizes > kSecurityDirectory &&
                         entry + kDataDirectoryEntrySize <= headers.SectionTableOffset();
  add(0, checksum);
  if (has_entry) {
    add(checksum + 4, entry);
    add(entry + kDataDirectoryEntrySize, headers_end);
  } else {
    add(checksum + 4, headers_end);
  }

  std::vector<SectionHeader> sections(headers.sections.Sections().begin(), headers.sections.Sections().end());
  std::stable_sort(sections.begin(), sections.end(), [](const SectionHeader& a, const SectionHeader& b) {
    return a.PointerToRawData < b.PointerToRawData;
  });
  uint64_t hashed_end = headers_end;
  for (const SectionHeader& section : sections) {
    if (section.SizeOfRawData == 0) continue;
    const uint64_t end = uint64_t{section.PointerToRawData} + section.SizeOfRawData;
    add(section.PointerToRawData, end);
    hashed_end = std::max(hashed_end, end);
  }

  const DataDirectoryEntry table = headers.DataDirectory[kSecurityDirectory];
  const uint64_t trailing_end = table.Size != 0 ? std::min<uint64_t>(table.VirtualAddress, file_size) : file_size;
  add(hashed_end, trailing_end);
  return ranges;
}

// Reads [begin, end) through `buffer`, handing each piece to `use`; false when
// the file ends early or a read fails.
template <typename Use>
bool Stream(int fd, uint64_t begin, uint64_t end, std::span<uint8_t> buffer, const std::function<void()>& progress,
            Use&& use) {
  for (uint64_t at = begin; at < end;) {
    const auto piece = buffer.first(static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at)));
    if (!ReadFullyAt(fd, at, piece)) return false;
    if (progress) progress();
    use(at, std::span<const uint8_t>(piece));
    at += piece.size();
  }
  return true;
}

// The digests of the signed bytes: SHA-256 for the file's Authenticode hash,
// and the signature's own algorithm where it is another.
class SignedBytes {
 public:
  void Add(Digest* digest) {
    if (digest != nullptr) digests_.push_back(digest);
  }
  bool Any() const { return !digests_.empty(); }
  void Update(std::span<const uint8_t> bytes) {
    for (Digest* digest : digests_) digest->Update(bytes);
  }

 private:
  std::vector<Digest*> digests_;
};

bool Ascending(const std::vector<Range>& ranges) {
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].begin < ranges[i - 1].end) return false;
  }
  return true;
}

}  // namespace

FileHashes HashFile(int fd, uint64_t file_size, const PeHeaders& headers, const Signature* signature,
                    bool file_hashes, const std::function<void()>& progress) {
  FileHashes hashes;
  std::optional<Digest> signed_digest;
  if (signature != nullptr && signature->present && signature->problem.empty() &&
      !signature->signed_digest.empty() && headers.Complete() && signature->digest_algorithm != "sha256") {
    signed_digest.emplace(signature->digest_algorithm);
  }
  std::vector<Range> ranges;
  bool ranges_in_file = false;
  bool bounded_work = false;
  if (headers.Complete()) {
    ranges = AuthenticodeRanges(headers, file_size);
    ranges_in_file = std::all_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.end <= file_size; });
    // Sections may overlap, and each is hashed again where it does: a crafted
    // table could make that many times the file. No real image comes near this.
    uint64_t total = 0;
    for (const Range& r : ranges) total += r.end - r.begin;
    bounded_work = !ranges_in_file || total <= 2 * file_size;
  }
  const bool check = signature != nullptr && signature->present && signature->problem.empty() &&
                     !signature->signed_digest.empty() && headers.Complete() && bounded_work &&
                     (!signed_digest || signed_digest->Valid());
  if (!bounded_work) ranges.clear();
  if (!file_hashes && !check) return hashes;

  std::optional<Digest> whole;
  if (file_hashes) whole.emplace("sha256");
  std::optional<Digest> authenticode;
  if (ranges_in_file && bounded_work && (file_hashes || (check && !signed_digest))) authenticode.emplace("sha256");
  SignedBytes signed_bytes;
  if (ranges_in_file) {
    signed_bytes.Add(authenticode ? &*authenticode : nullptr);
    signed_bytes.Add(check && signed_digest ? &*signed_digest : nullptr);
  }

  std::vector<uint8_t> buffer(kBufferSize);
  bool read = true;
  if (whole && Ascending(ranges)) {
    // One pass: every piece goes to the file's digest, and its parts that
    // Authenticode signs to the signed bytes' digests.
    size_t next = 0;
    read = Stream(fd, 0, file_size, buffer, progress, [&](uint64_t at, std::span<const uint8_t> piece) {
      whole->Update(piece);
      const uint64_t piece_end = at + piece.size();
      while (signed_bytes.Any() && next < ranges.size() && ranges[next].begin < piece_end) {
        const uint64_t begin = std::max(ranges[next].begin, at);
        const uint64_t end = std::min(ranges[next].end, piece_end);
        signed_bytes.Update(piece.subspan(static_cast<size_t>(begin - at), static_cast<size_t>(end - begin)));
        if (ranges[next].end > piece_end) break;
        ++next;
      }
    });
  } else {
    // Sections that overlap each other or the headers are hashed again where
    // they repeat, as Authenticode does: one more pass, over the signed ranges.
    if (whole) {
      read = Stream(fd, 0, file_size, buffer, progress, [&](uint64_t, std::span<const uint8_t> piece) { whole->Update(piece); });
    }
    for (size_t i = 0; read && signed_bytes.Any() && i < ranges.size(); ++i) {
      read = Stream(fd, ranges[i].begin, ranges[i].end, buffer, progress,
                    [&](uint64_t, std::span<const uint8_t> piece) { signed_bytes.Update(piece); });
    }
  }
  if (!read) {
    hashes.digest = DigestCheck::kUnreadable;
    return hashes;
  }

  if (whole) hashes.sha256 = LowerHex(whole->Finish());
  std::vector<uint8_t> authenticode_sha256;
  if (authenticode) {
    authenticode_sha256 = authenticode->Finish();
    if (file_hashes) hashes.authentihash = LowerHex(authenticode_sha256);
  }
  if (check) {
    // An image that names bytes past its end cannot hold what was signed.
    const std::vector<uint8_t> actual =
        !ranges_in_file ? std::vector<uint8_t>() : signed_digest ? signed_digest->Finish() : authenticode_sha256;
    hashes.digest = actual == signature->signed_digest ? DigestCheck::kMatches : DigestCheck::kDiffers;
  }
  return hashes;
}

}  // namespace torvane
