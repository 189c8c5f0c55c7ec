// Gathers the facts about one file of the scanned folder as the texts of its row.
#include "core/scan/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/pe/byte_source.h"
#include "core/text/detail_texts.h"
#include "core/pe/image_kind.h"
#include "core/pe/pe_headers.h"
#include "core/scan/name_ending.h"
#include "core/io/batch_open.h"
#include "core/io/unique_fd.h"
#include "core/pe/version_info.h"

namespace torvane {
namespace {

constexpr unsigned kStatMask = STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE;
// What a FileStamp holds, asked for only by a reader above the scan.
constexpr unsigned kStampMask = STATX_TYPE | STATX_MTIME | STATX_SIZE | STATX_INO | STATX_CTIME;
// O_NONBLOCK: a file swapped for a pipe or a device since the listing is
// opened without blocking, and then closed unread.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

thread_local OpenedAhead* t_opened_ahead = nullptr;

// Hands a descriptor opened ahead back to its batch when the inspection ends,
// however it ends.
struct CloseWithBatch {
  UniqueFd& fd;
  BatchOpen* batch;
  ~CloseWithBatch() {
    if (batch != nullptr) batch->CloseSoon(std::move(fd));
  }
};

FileStamp StampOf(const struct statx& st) {
  const auto ns = [](const struct statx_timestamp& t) {
    return int64_t{t.tv_sec} * 1'000'000'000 + int64_t{t.tv_nsec};
  };
  return {FileId{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino}, st.stx_size, ns(st.stx_mtime),
          ns(st.stx_ctime)};
}

void FillTimesAndSize(const struct statx& st, FileRow& row) {
  if ((st.stx_mask & STATX_BTIME) != 0) {
    row.has_created = true;
    row.created_seconds = st.stx_btime.tv_sec;
    row.created = FileTimeCellText(st.stx_btime.tv_sec);
  }
  if ((st.stx_mask & STATX_MTIME) != 0) {
    row.has_modified = true;
    row.modified_seconds = st.stx_mtime.tv_sec;
    row.modified = FileTimeCellText(st.stx_mtime.tv_sec);
  }
  if ((st.stx_mask & STATX_SIZE) != 0) {
    row.has_size = true;
    row.size_bytes = st.stx_size;
    row.size = SizeCellText(st.stx_size);
  }
}

void NoteProblem(FileRow& row, const char* what, int error) {
  row.problem = std::string(what) + ": " + std::strerror(error);
}

}  // namespace

FileRow InspectFile(std::string_view folder, std::string_view name) {
  const UniqueFd dir(open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string entry(name);
  // Without a listing that saw a regular file, look before opening: a pipe or a
  // device is described, never opened.
  struct statx st {};
  if (statx(dir.get(), entry.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) == 0 &&
      !S_ISREG(st.stx_mode)) {
    FileRow row;
    row.name = entry;
    if (IsImageCandidate(entry)) row.kind = kKindUnknown;
    if (statx(dir.get(), entry.c_str(), AT_STATX_SYNC_AS_STAT, kStatMask, &st) == 0) {
      FillTimesAndSize(st, row);
    }
    return row;
  }
  return InspectFileAt(dir.get(), entry);
}

int InspectOpenFlags() { return kOpenFlags; }

void SetOpenedAhead(OpenedAhead* ahead) { t_opened_ahead = ahead; }

FileRow InspectFileAt(int folder_fd, const std::string& name) {
  return InspectFileWith(folder_fd, name, InspectMore{});
}

FileRow InspectFileAt(int folder_fd, const std::string& name, const IdentityRequest& identity) {
  InspectMore more;
  more.identity = identity;
  return InspectFileWith(folder_fd, name, more);
}

FileRow InspectFileWith(int folder_fd, const std::string& name, const InspectMore& more) {
  FileRow row;
  row.name = name;
  const bool candidate = IsImageCandidate(name);
  if (candidate) row.kind = kKindUnknown;

  struct statx st {};
  const unsigned mask = kStatMask | (more.read ? kStampMask : 0u);
  // The listing saw a regular file here. Only an image candidate is opened, and
  // its own descriptor says what it is: one metadata call per file.
  UniqueFd fd;
  OpenedAhead* const ahead = t_opened_ahead;
  const bool opened_ahead = ahead != nullptr && ahead->folder_fd == folder_fd && *ahead->name == name;
  const CloseWithBatch close_with_batch{fd, opened_ahead ? BatchOpen::OfThisThread() : nullptr};
  if (opened_ahead) {
    t_opened_ahead = nullptr;
    fd = std::move(ahead->fd);
    if (!fd.valid()) NoteProblem(row, "cannot open", ahead->error);
  } else if (candidate || more.any_name) {
    fd.Reset(openat(folder_fd, name.c_str(), kOpenFlags));
    if (!fd.valid()) NoteProblem(row, "cannot open", errno);
  }
  const int stat_result =
      fd.valid() ? statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, mask, &st)
                 : statx(folder_fd, name.c_str(), AT_STATX_SYNC_AS_STAT, mask, &st);
  if (stat_result != 0) {
    // A file that cannot be opened may still say its times (no read right); one
    // that cannot be looked at either keeps a row with its name alone.
    if (row.problem.empty()) NoteProblem(row, "cannot read times", errno);
    return row;
  }
  FillTimesAndSize(st, row);
  // A pipe or device put in its place is closed unread.
  if (!fd.valid() || !S_ISREG(st.stx_mode)) return row;

  FileSource source(fd.get(), st.stx_size);
  const FileSource::HeadBytes head = source.Head();
  if (head.size != 0 && candidate) {
    row.kind = ScanImageKind(head.view().first(std::min(head.size, kHeaderBytes)));
  }
  // One header parse for both readers, through one source whose cap on fetched
  // blocks bounds them together. The machine details read a few fields more and
  // go first, so that a resource walk that spends the cap cannot leave them half done.
  const PeHeaders headers = ReadPeHeaders(source);
  row.details = ReadMachineDetails(source, headers);
  if (const auto version = ReadFileVersion(source, headers)) {
    row.version = VersionToText(version->ms, version->ls);
  }
  if (more.identity.Any()) {
    row.identity = std::make_shared<const ImageIdentity>(
        ReadIdentity(fd.get(), st.stx_size, source, headers, name, more.identity));
  }
  if (more.read) {
    source.AllowMoreFetches(more.fetches);
    more.read(source, headers, row, StampOf(st));
  }
  return row;
}

ReadAgain ReadImageAgain(int folder_fd, const std::string& name, const FileStamp& stamp, int fetches,
                         const std::function<void(ByteSource& source, const PeHeaders& headers)>& read) {
  const UniqueFd fd(openat(folder_fd, name.c_str(), kOpenFlags));
  struct statx st {};
  if (!fd.valid() || statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStampMask, &st) != 0) {
    return ReadAgain::kUnreadable;
  }
  // A pipe or a device in its place is closed unread.
  if (!S_ISREG(st.stx_mode) || StampOf(st) != stamp) return ReadAgain::kChanged;
  FileSource source(fd.get(), st.stx_size);
  source.AllowMoreFetches(fetches);
  read(source, ReadPeHeaders(source));
  return ReadAgain::kRead;
}

std::string DetailsText(const FileRow& row) {
  if (row.kind.empty()) return {};
  if (row.details.format == ImageFormat::kNone && !row.problem.empty()) return {};
  return MachineDetailsText(row.details);
}

}  // namespace torvane
