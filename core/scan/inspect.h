// Gathers the facts about one file of the scanned folder as the texts of its row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/pe/byte_source.h"
#include "core/pe/machine_info.h"
#include "core/pe/pe_headers.h"
#include "core/io/unique_fd.h"
#include "core/scan/identity.h"

namespace torvane {

struct FileRow {
  std::string name;
  std::string kind;     // "32位", "64位", "未知", or empty for files not .exe/.dll
  std::string version;  // "1.2.3.4" or empty
  std::string created;  // empty where the file system keeps no birth time
  std::string modified;
  std::string size;     // "1.50 KB (1536)"
  // Why part of the row could not be read ("cannot open: Permission denied");
  // empty when everything was read. Not shown in the table.
  std::string problem;
  // Committed without its file's answer (see ScanEngine): the file did not answer
  // within the scan's patience, or no reader was left to read it. `problem` says so.
  enum class Unanswered : uint8_t { kNo, kPatience, kNoReader };
  Unanswered unanswered = Unanswered::kNo;

  // The header parse of an .exe or .dll, beside the byte search of `kind`; the
  // table does not show it.
  MachineDetails details;
  // The values behind the texts, as the file system gave them, for output that
  // scripts read. A time Windows cannot show has an empty text but a value.
  bool has_created = false;
  bool has_modified = false;
  bool has_size = false;
  int64_t created_seconds = 0;  // since 1970-01-01 00:00:00 UTC
  int64_t modified_seconds = 0;
  uint64_t size_bytes = 0;

  // Who made the image, its signature and protections, its hashes: read only
  // when the scan asks (InspectMore::identity), and only of an image it opened.
  std::shared_ptr<const ImageIdentity> identity;
  // The identity as IdentityText() shows it, where a front end's inspector made
  // it on the reader thread (the window does, for its tooltips, so that its own
  // thread, which commits every row, does not); empty otherwise.
  std::string identity_text;
};

// Never fails: a file that vanished, cannot be read or is no image still gets a
// row. Special files (pipes, sockets, devices) are looked at but never opened, and
// no file is ever written.
FileRow InspectFile(std::string_view folder, std::string_view name);

// The same for an entry that the folder's listing saw as a regular file, relative
// to the open folder (-1 when it could not be opened): no path resolved from the
// root, no dependence on the working folder, one metadata call.
FileRow InspectFileAt(int folder_fd, const std::string& name);
// With the image's identity read as `identity` asks.
FileRow InspectFileAt(int folder_fd, const std::string& name, const IdentityRequest& identity);

// How a scan opens an image: read-only, never becoming the controlling
// terminal, and without blocking, so that a file swapped for a pipe or a device
// since the listing is opened at once and then closed unread.
int InspectOpenFlags();

// An open of one entry made ahead of its inspection, with the others of its
// run (BatchOpen): the inspection of that entry on this thread takes it rather
// than opening the file again, and hands the descriptor back to be closed with
// the next run's opens. Set by the scan's reader around one inspection.
struct OpenedAhead {
  int folder_fd = -1;
  const std::string* name = nullptr;
  UniqueFd fd;
  int error = 0;  // the open's errno when `fd` is not valid
};
void SetOpenedAhead(OpenedAhead* ahead);

// More to read from an image while it is open, for a reader above the scan
// (the load check), so that the file is opened and its headers parsed once.
// Which file a name leads to: hard links to one file share it.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// A file as it stood when it was read: a later look at the same name tells
// whether it still leads to that file, unchanged. The change time is the
// inode's, which every write, rename or new link sets and no tool can set back.
struct FileStamp {
  FileId id;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct InspectMore {
  // Open and read the file whatever its name ends in: a library the load check
  // looks for may be named .drv or .ocx. Its row keeps an empty kind.
  bool any_name = false;
  // Blocks `read` may fetch beyond the row's own cap on reading the file.
  int fetches = 0;
  // The identity facts to read into FileRow::identity.
  IdentityRequest identity;
  // Called after the row's own reads with the same source and header parse;
  // only for a regular file that could be opened.
  std::function<void(ByteSource& source, const PeHeaders& headers, const FileRow& row,
                     const FileStamp& stamp)>
      read;
};
FileRow InspectFileWith(int folder_fd, const std::string& name, const InspectMore& more);

// Reads an image once more, for a reader above the scan that needs more of it
// only later and only for some files (the load check's export names): opened
// as InspectFileWith opens it, and `read` called only when the name still
// leads to the regular file `stamp` describes. `fetches` as in InspectMore.
enum class ReadAgain : uint8_t {
  kRead,
  kUnreadable,  // it cannot be opened or looked at any more
  kChanged,     // another file, or this one written to, since `stamp`
};
ReadAgain ReadImageAgain(int folder_fd, const std::string& name, const FileStamp& stamp, int fetches,
                         const std::function<void(ByteSource& source, const PeHeaders& headers)>& read);

// The details' Chinese text for the row's tooltip and export column: empty for a
// file that is not an .exe or .dll, or one that could not be read.
std::string DetailsText(const FileRow& row);

}  // namespace torvane
