// Gathers the facts about one file of the scanned folder as the texts of its row.
#include "core/scan/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/pe/byte_source.h"
#include "core/text/detail_texts.h"
#include "core/pe/image_kind.h"
#include "core/pe/pe_headers.h"
#include "core/scan/name_ending.h"
#include "core/io/unique_fd.h"
#include "core/pe/version_info.h"

namespace torvane {
namespace {

constexpr unsigned kStatMask = STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE;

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

FileRow InspectFileAt(int folder_fd, const std::string& name) {
  FileRow row;
  row.name = name;
  const bool candidate = IsImageCandidate(name);
  if (candidate) row.kind = kKindUnknown;

  struct statx st {};
  // The listing saw a regular file here. Only an image candidate is opened, and
  // its own descriptor says what it is: one metadata call per file. A file
  // swapped for a pipe or a device since the listing would be opened (O_NONBLOCK
  // keeps that from blocking) and closed unread.
  UniqueFd fd;
  if (candidate) {
    fd.Reset(openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) NoteProblem(row, "cannot open", errno);
  }
  const int stat_result =
      fd.valid() ? statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStatMask, &st)
                 : statx(folder_fd, name.c_str(), AT_STATX_SYNC_AS_STAT, kStatMask, &st);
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
  if (head.size != 0) {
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
  return row;
}

std::string DetailsText(const FileRow& row) {
  if (row.kind.empty()) return {};
  if (row.details.format == ImageFormat::kNone && !row.problem.empty()) return {};
  return MachineDetailsText(row.details);
}

}  // namespace torvane
