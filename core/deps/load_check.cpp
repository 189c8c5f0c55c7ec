// Will it load? Each image's imports resolved as the Windows loader searches.
//
// The check is a graph. A node is a library file as loaded into one process:
// the file, the folder of the program whose process it is (the loader searches
// that program's folder for every library of the process), the processes a
// .NET image may still run in, and whether it is a known DLL's dependency (the
// system folder only). An edge is one import of a node: where the search found
// it, and the problem found on the edge itself (missing, wrong machine, a
// missing function...). Every scanned image is a root node. The graph is
// walked breadth first from the roots, at most kMaxDepth deep, each node once,
// so a cycle costs nothing. Failures then travel backwards along the edges,
// again breadth first: each node learns the edge through which it first fails,
// and following those edges from a root's import gives the shortest chain down
// to the problem. Load-time failures travel over static imports only; a second
// pass over all edges gives the failures that come with a delay-loaded import.
#include "core/deps/load_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/deps/image_deps.h"
#include "core/deps/machine_rules.h"
#include "core/deps/system_names.h"
#include "core/io/unique_fd.h"
#include "core/scan/folder_listing.h"
#include "core/scan/inspect.h"
#include "core/scan/name_ending.h"

namespace torvane {
namespace {

constexpr uint32_t kNone = UINT32_MAX;
// How deep the walk follows imports: no real chain comes near it.
constexpr int kMaxDepth = 32;
// Files read by the check itself beyond the scan's, and nodes of the graph:
// bounds on a folder made to cost work.
constexpr uint64_t kMaxReads = 20000;
constexpr size_t kMaxNodes = 4'000'000;
// Blocks of 4 KiB the check may read of one image beyond the row's own reads:
// room for the export names of the largest libraries (a C++ framework's run to
// a megabyte), and a bound for a forged one.
constexpr int kDepsFetches = 1024;

// Where one import of a checked image resolved, kept after the check for the
// tooltip and the command line's fields.
struct ImportPlace {
  Found found = Found::kMissing;
  uint32_t file = UINT32_MAX;
};

// Hard links to one file share its reading; a file changed between two of its
// names does not.
struct StampHash {
  size_t operator()(const FileStamp& stamp) const {
    // Links to one file differ in nothing here: the inode tells files apart.
    return std::hash<uint64_t>{}(stamp.id.inode ^ (stamp.id.device << 40) ^
                                 static_cast<uint64_t>(stamp.modified_ns));
  }
};

// Names looked up as they are given (a row's name, a view into a folder's
// names), without a copy made for each lookup.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <typename Value>
using ByName = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

// A library's exported names as the check found them when it first looked a
// function up in it.
struct Exports {
  enum class Status : uint8_t { kRead, kUnreadable, kChanged, kNotRead };
  Status status = Status::kNotRead;
  ExportNames names;
};

// What is known of one file. One per row of a large folder: kept small.
struct Entry {
  enum class Status : uint8_t { kRead, kUnreadable, kNotRead };
  Status status = Status::kRead;
  MachineDetails details;
  uint16_t place_count = 0;    // a checked image's imports, in its order:
  uint32_t first_place = 0;    // places[first_place, first_place + place_count)
  uint32_t file = UINT32_MAX;  // a checked image's own file
  std::shared_ptr<const ImageDeps> deps;  // null for a file that is no PE image

  bool IsImage() const {
    return deps != nullptr &&
           (details.format == ImageFormat::kPe32 || details.format == ImageFormat::kPe32Plus);
  }
};

struct Folder {
  UniqueFd fd;
  std::string path;    // for texts: relative to the scanned folder ("", "sub"), else absolute
  std::string prefix;  // the scan's names in it start with this ("", "sub/")
  bool in_scan = false;
  bool listed = false;
  bool unreadable = false;
  // Its names on disk (unlisted: the scan's names in it), in the order the
  // loader compares names (LoaderName), and the file made of each when first
  // found. A deque: the files' names point into it, and it only grows.
  std::deque<std::string> names;
  std::vector<uint32_t> order;
  std::vector<uint32_t> files;
};

struct File {
  uint32_t folder = 0;
  uint32_t node = UINT32_MAX;  // the first node of the graph made for it
  std::string_view name;  // into its folder's names, or the scan's name of a checked image
  const Entry* entry = nullptr;  // null until looked at
};

// A name as LoaderName makes it, compared without making it: a large folder's
// every name would otherwise be copied and lower-cased.
struct LoaderKey {
  std::string_view text;
  bool dll = false;  // ".dll" follows: the name has no dot

  // A name on disk.
  static LoaderKey Of(std::string_view name) {
    if (name.find('.') == std::string_view::npos) return {name, true};
    if (name.back() == '.') name.remove_suffix(1);
    return {name, false};
  }
  size_t size() const { return text.size() + (dll ? 4 : 0); }
  unsigned char operator[](size_t i) const {
    const char c = i < text.size() ? text[i] : ".dll"[i - text.size()];
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
};

int Compare(const LoaderKey& a, const LoaderKey& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The three classes of problem that travel from a library to its importers.
enum Travel : int { kStaticFailure, kAnyFailure, kNote, kIncompleteMark, kTravelCount };

struct Edge {
  uint32_t target = kNone;   // node
  uint32_t file = kNone;     // the file it resolved to
  uint32_t problem = kNone;  // index into the direct problems
  uint16_t library = 0;      // index into the importer's libraries; kOwn for the node's own damage
  Found found = Found::kMissing;
  ImportKind kind = ImportKind::kStatic;
};
constexpr uint16_t kOwn = UINT16_MAX;

struct Node {
  uint32_t file = 0;
  uint32_t context = 0;  // the program's folder
  uint8_t processes = 0;
  bool system_only = false;
  uint8_t depth = 0;
  uint32_t first_edge = 0;
  uint32_t edge_count = 0;
  std::array<uint32_t, kTravelCount> fails{kNone, kNone, kNone, kNone};  // edge index
};

struct Lookup {
  Found found = Found::kMissing;
  uint32_t file = kNone;
};

Travel ClassOf(const LoadProblem& problem, ImportKind kind) {
  if (problem.kind == ProblemKind::kArmOnly) return kNote;
  if (problem.kind == ProblemKind::kIncomplete) return kIncompleteMark;
  return kind == ImportKind::kDelayLoad ? kAnyFailure : kStaticFailure;
}

std::string DirName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string BaseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

struct LoadCheck::State {
  LoadCheckOptions options;

  // Filled by the readers while the scan runs.
  std::mutex mutex;
  bool frozen = false;  // set by Resolve: a reader that comes late is ignored
  // Files the scan gave up waiting for: unreadable, whatever their reader may
  // still bring back.
  std::unordered_set<std::string> given_up;
  ByName<Entry> scanned;
  std::unordered_map<FileStamp, std::shared_ptr<const ImageDeps>, StampHash> by_file;

  // Made by Resolve.
  bool resolved = false;
  bool scanned_indexed = false;
  bool may_read = true;  // false once stopped: no file is read, no folder listed
  std::stop_token stop;
  std::vector<Folder> folders;  // 0: the scanned folder
  std::map<std::string, uint32_t> scan_folders;  // relative folder -> index
  std::vector<uint32_t> search;  // folders in --search order
  uint32_t system32 = kNone, syswow64 = kNone, sysarm32 = kNone;
  std::vector<File> files;
  std::vector<ImportPlace> places;  // of every checked image, see Entry
  std::deque<Entry> read_entries;  // files read by the check itself
  LoadCheckSummary summary;
  ByName<LoadResult> results;  // only images with problems

  // The graph, kept only while Resolve runs.
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<LoadProblem> problems;
  std::map<std::tuple<uint32_t, uint32_t, uint8_t, bool>, uint32_t> node_index;
  // Of the libraries functions are looked up in: filled by the readers for the
  // libraries wanted when they read them, by Resolve for the rest.
  std::unordered_map<const ImageDeps*, Exports> exports;
  std::string_view importing_;  // the library Expand is looking for
  // The libraries (LoaderName) that the images read so far import functions
  // from by name. A reader that has one of them open reads its exported names
  // there and then, on the scan's threads, and saves Resolve from opening it
  // again. One read before any of its importers is read again for them by the
  // reader of the first importer, where it is beside it under the name the
  // import gives; Resolve reads the rest.
  std::unordered_set<std::string> wanted;
  // Libraries whose names a reader is reading again: read once.
  std::unordered_set<const ImageDeps*> names_reading;

  // What a reader is to do with the image it has open.
  enum class Reading : uint8_t { kDone, kWithoutNames, kWithNames };

  // Looked at before the image's directories are read. A hard link to a file
  // read before (a Windows partition links System32 and WinSxS) is not read
  // again; a library an image read before imports functions from by name has
  // its exported names read with its imports, in one read of the file.
  // Once frozen, Resolve owns (and clears) the tables without the lock: a
  // reader left behind by a stopped scan must not look at them any more.
  Reading Begin(const std::string& name, const std::string& self, const MachineDetails& details,
                const FileStamp& stamp) {
    const std::lock_guard lock(mutex);
    if (frozen || given_up.contains(name)) return Reading::kDone;
    if (const auto it = by_file.find(stamp); it != by_file.end()) {
      Entry& entry = scanned[name];
      entry.details = details;
      entry.deps = it->second;
      return Reading::kDone;
    }
    return wanted.contains(self) ? Reading::kWithNames : Reading::kWithoutNames;
  }

  // A library read before it was wanted, whose names the reader that wants it
  // now reads again: by its name in the scan, in the reader's folder.
  struct ReadAgainLater {
    std::string file;
    std::shared_ptr<const ImageDeps> deps;
  };

  // Keeps an image's reading, and adds the libraries it imports functions
  // from by name to `wanted`. Returns those of them read before without their
  // names, found beside it (`below`, the scan's folder of it) under the name
  // the import gives, for its reader to read again now.
  std::vector<ReadAgainLater> Add(const std::string& name, std::string_view below, const MachineDetails& details,
                                  ImageDeps deps, std::optional<ExportNames> names) {
    auto record = std::make_shared<const ImageDeps>(std::move(deps));
    std::vector<std::pair<std::string, std::string_view>> libraries;  // LoaderName, as imported
    for (const ImageDeps::Library& library : record->libraries) {
      const auto first = record->functions.begin() + library.first;
      if (std::none_of(first, first + library.count,
                       [](uint32_t f) { return (f & ImageDeps::kByOrdinal) == 0; })) {
        continue;
      }
      const std::string_view imported = record->Name(library.name);
      std::string lower = LoaderName(imported);
      // The loader takes these from the system folder, never from beside the
      // image: the scan's copies of them are not where the functions are
      // looked for (and they export the most names of all).
      if (IsApiSetName(lower) || IsKnownDll(lower)) continue;
      libraries.emplace_back(std::move(lower), imported);
    }
    std::vector<ReadAgainLater> again;
    const std::lock_guard lock(mutex);
    if (frozen || given_up.contains(name)) return again;
    for (auto& [loader_name, imported] : libraries) {
      if (!wanted.insert(std::move(loader_name)).second) continue;
      // Named on disk as the import names it, or in lower case as most are.
      std::string file(below);
      file += imported;
      auto it = scanned.find(file);
      if (it == scanned.end()) {
        for (size_t c = below.size(); c < file.size(); ++c) {
          if (file[c] >= 'A' && file[c] <= 'Z') file[c] = static_cast<char>(file[c] - 'A' + 'a');
        }
        it = scanned.find(file);
      }
      if (it == scanned.end() || !it->second.IsImage()) continue;
      const ImageDeps* library = it->second.deps.get();
      if (exports.contains(library) || !names_reading.insert(library).second) continue;
      again.push_back({file.substr(below.size()), it->second.deps});
    }
    by_file.emplace(record->stamp, record);
    if (names) exports.emplace(record.get(), Exports{Exports::Status::kRead, std::move(*names)});
    Entry& entry = scanned[name];
    entry.details = details;
    entry.deps = std::move(record);
    return again;
  }

  // The names of a library read again by a reader.
  void AddNames(const ImageDeps* library, ExportNames names) {
    const std::lock_guard lock(mutex);
    if (!frozen) exports.emplace(library, Exports{Exports::Status::kRead, std::move(names)});
  }

  // The scan committed this file's row unread: so it stays for the check, which
  // neither reads it again (it would wait as long) nor takes its late answer.
  void GiveUp(const std::string& name) {
    const std::lock_guard lock(mutex);
    if (frozen) return;
    given_up.insert(name);
    Entry entry;
    entry.status = Entry::Status::kUnreadable;
    scanned[name] = std::move(entry);
  }

  // --- folders ---

  uint32_t AddFolder(UniqueFd fd, std::string path) {
    Folder folder;
    folder.fd = std::move(fd);
    folder.path = std::move(path);
    folders.push_back(std::move(folder));
    return static_cast<uint32_t>(folders.size() - 1);
  }

  uint32_t ScanFolder(const std::string& relative) {
    const auto it = scan_folders.find(relative);
    if (it != scan_folders.end()) return it->second;
    const uint32_t id = AddFolder(UniqueFd(), relative);
    folders[id].prefix = relative.empty() ? std::string() : relative + "/";
    folders[id].in_scan = true;
    scan_folders.emplace(relative, id);
    return id;
  }

  // A subfolder of the scan is opened below the scanned folder when first needed.
  int OpenFolder(uint32_t id) {
    Folder& folder = folders[id];
    if (folder.in_scan && !folder.fd.valid()) {
      const int root = folders[0].fd.get();
      if (id != 0 && root >= 0) {
        folder.fd.Reset(openat(root, folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      }
    }
    return folder.fd.get();
  }

  // Lists a folder once; false when it cannot be (or may no longer be) listed.
  bool List(uint32_t id) {
    Folder& folder = folders[id];
    if (folder.listed) return true;
    if (folder.unreadable || !may_read) return false;
    OpenFolder(id);
    FolderListing listing;
    if (folder.fd.valid()) listing = ListFolderAt(folder.fd.get());
    if (!folder.fd.valid() || listing.error) {
      folder.unreadable = true;
      return false;
    }
    for (std::string& name : listing.names) folder.names.push_back(std::move(name));
    Order(folder);
    folder.listed = true;
    return true;
  }

  // Equal but for case: the first in the listing's order stands, as one of
  // them would on a file system that ignores case.
  static void Order(Folder& folder) {
    folder.order.resize(folder.names.size());
    for (uint32_t i = 0; i < folder.order.size(); ++i) folder.order[i] = i;
    std::stable_sort(folder.order.begin(), folder.order.end(), [&folder](uint32_t a, uint32_t b) {
      return Compare(LoaderKey::Of(folder.names[a]), LoaderKey::Of(folder.names[b])) < 0;
    });
    folder.files.resize(folder.names.size(), kNone);
  }

  // The folder's file whose name is `lower` without regard to case; kNone for
  // none. `known` is false when the folder could not be listed: only the scan's
  // own names are known in it then.
  uint32_t Find(uint32_t id, const std::string& lower, bool& known) {
    known = List(id);
    if (!known && folders[id].in_scan) IndexScannedNames();
    const Folder& folder = folders[id];
    const LoaderKey key{lower, false};
    const auto it = std::lower_bound(folder.order.begin(), folder.order.end(), key,
                                     [&folder](uint32_t i, const LoaderKey& k) {
                                       return Compare(LoaderKey::Of(folder.names[i]), k) < 0;
                                     });
    if (it == folder.order.end() || Compare(LoaderKey::Of(folder.names[*it]), key) != 0) return kNone;
    return FileIn(id, *it);
  }

  // The file of a folder's name, made when first found. A checked image's
  // own file, made before its folder was listed, is the same file.
  uint32_t FileIn(uint32_t id, uint32_t index) {
    Folder& folder = folders[id];
    if (folder.files[index] != kNone) return folder.files[index];
    uint32_t file = kNone;
    if (folder.in_scan) {
      const auto it = scanned.find(folder.prefix + folder.names[index]);
      if (it != scanned.end()) file = it->second.file;
    }
    if (file == kNone) file = NewFile(id, folder.names[index]);
    return folder.files[index] = file;
  }

  uint32_t NewFile(uint32_t folder, std::string_view name) {
    files.push_back(File{folder, kNone, name, nullptr});
    return static_cast<uint32_t>(files.size() - 1);
  }

  // After a stop, the folders of the scan are not listed: the names the scan
  // read stand in for their listings.
  void IndexScannedNames() {
    if (scanned_indexed) return;
    scanned_indexed = true;
    std::vector<bool> added(folders.size());
    for (const auto& [name, entry] : scanned) {
      const uint32_t folder = ScanFolder(DirName(name));
      if (folders[folder].listed) continue;
      folders[folder].names.push_back(BaseName(name));
      added.resize(folders.size());
      added[folder] = true;
    }
    for (uint32_t id = 0; id < added.size(); ++id) {
      if (added[id]) Order(folders[id]);
    }
  }

  // What is known of a file: the scan's reading, or the check's own, made now.
  const Entry& EntryOf(uint32_t id) {
    File& file = files[id];
    if (file.entry != nullptr) return *file.entry;
    const Folder& folder = folders[file.folder];
    if (folder.in_scan) {
      const auto it = scanned.find(folder.prefix + std::string(file.name));
      if (it != scanned.end()) return *(file.entry = &it->second);
    }
    Entry& entry = read_entries.emplace_back();
    if (!may_read || stop.stop_requested() || summary.libraries_read >= kMaxReads) {
      entry.status = Entry::Status::kNotRead;
      return *(file.entry = &entry);
    }
    ++summary.libraries_read;
    int fd = folder.fd.get();
    entry.status = Entry::Status::kUnreadable;
    InspectMore more;
    more.any_name = true;
    more.fetches = kDepsFetches;
    more.read = [&entry](ByteSource& source, const PeHeaders& headers, const FileRow& row,
                         const FileStamp& stamp) {
      entry.status = Entry::Status::kRead;
      entry.details = row.details;
      ImageDeps deps = ReadImageDeps(source, headers, row.details.dotnet != DotNet::kNone);
      deps.stamp = stamp;
      entry.deps = std::make_shared<const ImageDeps>(std::move(deps));
    };
    if (fd >= 0) InspectFileWith(fd, std::string(file.name), more);
    // Read, but no PE image: the loader refuses it.
    if (entry.status == Entry::Status::kRead && !entry.IsImage()) entry.deps.reset();
    return *(file.entry = &entry);
  }

  std::string PathOf(uint32_t id) const {
    const File& file = files[id];
    const Folder& folder = folders[file.folder];
    if (folder.in_scan) return folder.prefix + std::string(file.name);
    return folder.path + (folder.path.ends_with('/') ? "" : "/") + std::string(file.name);
  }

  // --- the search ---

  uint32_t SystemFolderFor(Machine machine) const {
    if (machine == Machine::kX86 && syswow64 != kNone) return syswow64;
    if (machine == Machine::kArm && sysarm32 != kNone) return sysarm32;
    return system32;
  }

  // Where the loader finds `name` for an image of `machine` in the process of
  // the program in folder `context`. Sets `unknown` when a folder that counts
  // could not be looked at.
  Lookup Locate(std::string_view name, uint32_t context, Machine machine, bool system_only,
                bool& unknown) {
    const std::string lower = LoaderName(name);
    unknown = false;
    if (IsApiSetName(lower)) return {Found::kApiSet, kNone};
    const uint32_t system = SystemFolderFor(machine);
    bool known = true;
    const bool known_dll = IsKnownDll(lower);
    if (known_dll || system_only) {
      if (system != kNone) {
        const uint32_t file = Find(system, lower, known);
        unknown = !known;
        if (file != kNone) return {known_dll ? Found::kKnownDll : Found::kSystemFolder, file};
      }
      if (known_dll) return {Found::kKnownDll, kNone};
      if (IsSystemLibraryName(lower)) return {Found::kSystemName, kNone};
      return {unknown ? Found::kUnchecked : Found::kMissing, kNone};
    }
    // The program's folder, the --search folders, the system folder.
    const size_t folder_count = 1 + search.size() + (system != kNone ? 1 : 0);
    for (size_t i = 0; i < folder_count; ++i) {
      const uint32_t folder = i == 0 ? context : i <= search.size() ? search[i - 1] : system;
      const uint32_t file = Find(folder, lower, known);
      if (!known) unknown = true;
      if (file == kNone) continue;
      const Found found = i == 0                   ? Found::kOwnFolder
                          : i <= search.size()      ? Found::kSearchFolder
                                                    : Found::kSystemFolder;
      return {found, file};
    }
    if (IsSystemLibraryName(lower)) return {Found::kSystemName, kNone};
    return {unknown ? Found::kUnchecked : Found::kMissing, kNone};
  }

  // A .NET reference: "Name.dll", then "Name.exe", beside the program.
  Lookup LocateAssembly(std::string_view name, bool framework, uint32_t context, bool& unknown) {
    bool known = true;
    unknown = false;
    for (const char* extension : {".dll", ".exe"}) {
      const uint32_t file = Find(context, LoaderName(std::string(name) + extension), known);
      if (!known) unknown = true;
      if (file != kNone) return {Found::kOwnFolder, file};
    }
    if (framework) return {Found::kFramework, kNone};
    return {unknown ? Found::kUnchecked : Found::kMissing, kNone};
  }

  // --- the graph ---

  uint32_t NodeFor(uint32_t file, uint32_t context, uint8_t processes, bool system_only, int depth,
                   std::deque<uint32_t>& queue) {
    // Most files are one node: the first needs no entry in the index.
    const uint32_t first = files[file].node;
    if (first != kNone && nodes[first].context == context && nodes[first].processes == processes &&
        nodes[first].system_only == system_only) {
      return first;
    }
    const auto key = std::tuple{file, context, processes, system_only};
    if (first != kNone) {
      const auto it = node_index.find(key);
      if (it != node_index.end()) return it->second;
    }
    if (nodes.size() >= kMaxNodes) return kNone;
    Node node;
    node.file = file;
    node.context = context;
    node.processes = processes;
    node.system_only = system_only;
    node.depth = static_cast<uint8_t>(std::min(depth, kMaxDepth));
    nodes.push_back(node);
    const auto id = static_cast<uint32_t>(nodes.size() - 1);
    if (first == kNone) {
      files[file].node = id;
    } else {
      node_index.emplace(key, id);
    }
    queue.push_back(id);
    return id;
  }

  uint32_t AddProblem(LoadProblem problem) {
    problems.push_back(std::move(problem));
    return static_cast<uint32_t>(problems.size() - 1);
  }

  // A problem with the import Expand is at: named only when there is one.
  uint32_t AddImportProblem(LoadProblem problem) {
    problem.library = std::string(importing_);
    return AddProblem(std::move(problem));
  }

  // The machine the node's native imports are loaded for: an IL-only .NET image
  // runs as the process its loader starts.
  static Machine NativeMachine(const Entry& entry, uint8_t processes) {
    const DotNet dotnet = entry.details.dotnet;
    if ((dotnet == DotNet::kAnyCpu || dotnet == DotNet::kAnyCpu32BitPreferred) && processes != 0) {
      return ProcessMachine(processes);
    }
    return entry.details.machine;
  }

  void OwnDamage(const ImageDeps& deps, std::vector<Edge>& out) {
    const std::pair<uint8_t, const char*> kinds[] = {
        {ImageDeps::kImportsDamaged, "import"},
        {ImageDeps::kDelayImportsDamaged, "delay-load import"},
        {ImageDeps::kExportsDamaged, "export"},
        {ImageDeps::kMetadataDamaged, ".NET metadata"}};
    for (const auto& [bit, directory] : kinds) {
      if ((deps.damage & bit) == 0) continue;
      Edge edge;
      edge.library = kOwn;
      edge.kind = bit == ImageDeps::kDelayImportsDamaged ? ImportKind::kDelayLoad : ImportKind::kStatic;
      edge.problem = AddProblem(Damaged(directory));
      out.push_back(edge);
    }
  }

  static LoadProblem Damaged(const char* directory) {
    LoadProblem problem;
    problem.kind = ProblemKind::kDamaged;
    problem.directory = directory;
    return problem;
  }

  void Expand(uint32_t id, std::deque<uint32_t>& queue) {
    const Node node = nodes[id];
    const Entry& entry = EntryOf(node.file);
    const auto first_edge = static_cast<uint32_t>(edges.size());
    nodes[id].first_edge = first_edge;
    if (!entry.IsImage() || node.depth >= kMaxDepth) return;
    const ImageDeps& deps = *entry.deps;
    OwnDamage(deps, edges);
    const Machine machine = NativeMachine(entry, node.processes);
    for (size_t i = 0; i < deps.libraries.size() && i < kOwn; ++i) {
      if (stop.stop_requested()) may_read = false;
      const ImageDeps::Library& library = deps.libraries[i];
      const std::string_view name = deps.Name(library.name);
      Edge edge;
      edge.library = static_cast<uint16_t>(i);
      edge.kind = library.kind;
      bool unknown = false;
      const Lookup lookup =
          library.kind == ImportKind::kAssembly
              ? LocateAssembly(name, library.framework, node.context, unknown)
              : Locate(name, node.context, machine, node.system_only, unknown);
      edge.found = lookup.found;
      edge.file = lookup.file;
      importing_ = name;
      LoadProblem problem;
      problem.assembly = library.kind == ImportKind::kAssembly;
      problem.delay_load = library.kind == ImportKind::kDelayLoad;
      if (lookup.found == Found::kMissing) {
        problem.kind = ProblemKind::kMissing;
        edge.problem = AddImportProblem(std::move(problem));
      } else if (lookup.found == Found::kUnchecked) {
        problem.kind = ProblemKind::kIncomplete;
        edge.problem = AddImportProblem(std::move(problem));
      } else if (lookup.file != kNone) {
        Check(node, entry, machine, deps, library, lookup.file, std::move(problem), edge, queue);
      }
      edges.push_back(edge);
    }
    nodes[id].edge_count = static_cast<uint32_t>(edges.size() - first_edge);
  }

  // The edge to a file found: can the importer load it, and does it have the functions?
  void Check(const Node& node, const Entry& importer, Machine machine, const ImageDeps& deps,
             const ImageDeps::Library& library, uint32_t file, LoadProblem problem, Edge& edge,
             std::deque<uint32_t>& queue) {
    const Entry& target = EntryOf(file);
    if (target.status == Entry::Status::kNotRead) {
      problem.kind = ProblemKind::kIncomplete;
      edge.problem = AddImportProblem(std::move(problem));
      return;
    }
    if (target.status == Entry::Status::kUnreadable) {
      problem.kind = ProblemKind::kUnreadable;
      edge.problem = AddImportProblem(std::move(problem));
      return;
    }
    if (!target.IsImage()) {
      problem.kind = ProblemKind::kNotImage;
      edge.problem = AddImportProblem(std::move(problem));
      return;
    }
    uint8_t processes = node.processes;
    if (library.kind == ImportKind::kAssembly) {
      if (target.details.dotnet == DotNet::kNone) {
        problem.kind = ProblemKind::kNotImage;
        edge.problem = AddImportProblem(std::move(problem));
        return;
      }
      const uint8_t theirs = DotNetProcesses(target.details.dotnet, target.details.is_dll);
      if (theirs != 0 && processes != 0 && (theirs & processes) == 0) {
        problem.kind = ProblemKind::kWrongMachine;
        problem.found_machine = ProcessMachine(theirs);
        problem.wanted_machine = ProcessMachine(processes);
        edge.problem = AddImportProblem(std::move(problem));
        return;
      }
      if (theirs != 0 && processes != 0) processes &= theirs;
    } else {
      const MachineFit fit = NativeFit({machine, importer.details.machine_code},
                                       {target.details.machine, target.details.machine_code});
      problem.found_machine = target.details.machine;
      problem.found_machine_code = target.details.machine_code;
      problem.wanted_machine = machine;
      if (fit == MachineFit::kWrong) {
        problem.kind = ProblemKind::kWrongMachine;
        edge.problem = AddImportProblem(std::move(problem));
        return;
      }
      if (fit == MachineFit::kArmOnly) {
        problem.kind = ProblemKind::kArmOnly;
        edge.problem = AddImportProblem(problem);
      } else {
        MissingFunctions(deps, library, file, *target.deps, std::move(problem), edge);
      }
      // A library loaded into a .NET process runs in that process's machine.
      processes = 0;
    }
    const bool system_only = node.system_only || edge.found == Found::kKnownDll;
    edge.target = NodeFor(file, node.context, processes, system_only, node.depth + 1, queue);
  }

  // The exported names of the library in `file`, read once from the file
  // again: only a library some image imports functions from by name needs
  // them. Not read once the check is stopped; found changed when the name no
  // longer leads to the file the check's reading of it came from.
  const Exports& ExportsOf(uint32_t file, const ImageDeps& library) {
    auto [it, added] = exports.try_emplace(&library);
    if (!added || stop.stop_requested()) return it->second;
    Exports& found = it->second;
    const File& where = files[file];
    const int folder = OpenFolder(where.folder);
    found.status = Exports::Status::kUnreadable;
    if (folder < 0) return found;
    const auto read_names = [&found](ByteSource& source, const PeHeaders& headers) {
      found.names = ReadExportNames(source, headers);
    };
    const ReadAgain read =
        ReadImageAgain(folder, std::string(where.name), library.stamp, kDepsFetches, read_names);
    found.status = read == ReadAgain::kRead      ? Exports::Status::kRead
                   : read == ReadAgain::kChanged ? Exports::Status::kChanged
                                                 : Exports::Status::kUnreadable;
    return found;
  }

  void MissingFunctions(const ImageDeps& deps, const ImageDeps::Library& library, uint32_t file,
                        const ImageDeps& target, LoadProblem problem, Edge& edge) {
    uint32_t missing = 0;
    const Exports* names = nullptr;
    for (uint32_t i = 0; i < library.count; ++i) {
      const uint32_t function = deps.functions[library.first + i];
      const bool by_ordinal = (function & ImageDeps::kByOrdinal) != 0;
      if (!by_ordinal && names == nullptr) {
        names = &ExportsOf(file, target);
        if (names->status != Exports::Status::kRead) {
          // The names cannot be looked at: that is the import's problem.
          problem.kind = names->status == Exports::Status::kChanged  ? ProblemKind::kChanged
                         : names->status == Exports::Status::kNotRead ? ProblemKind::kIncomplete
                                                                     : ProblemKind::kUnreadable;
          edge.problem = AddImportProblem(std::move(problem));
          return;
        }
      }
      const bool found = by_ordinal ? target.ExportsOrdinal(function & 0xFFFF)
                                    : names->names.Has(deps.names.c_str() + function, deps.hashes[library.first + i]);
      if (found) continue;
      if (missing++ == 0) {
        problem.kind = by_ordinal ? ProblemKind::kMissingOrdinal : ProblemKind::kMissingFunction;
        if (by_ordinal) {
          problem.ordinal = function & 0xFFFF;
        } else {
          problem.function = std::string(deps.Name(function));
        }
      }
    }
    if (missing == 0) return;
    problem.more = missing - 1;
    edge.problem = AddImportProblem(std::move(problem));
  }

  // A library's export directory found damaged only when its names were read
  // for an importer: its own row says so as it would of damage found before.
  bool ExportsFoundDamaged(const ImageDeps& deps) const {
    if ((deps.damage & ImageDeps::kExportsDamaged) != 0) return false;
    const auto it = exports.find(&deps);
    return it != exports.end() && it->second.status == Exports::Status::kRead && it->second.names.Damaged();
  }

  void Spread() {
    // Incoming edges, as index lists per node.
    std::vector<uint32_t> in_first(nodes.size() + 1, 0), in_edges(edges.size());
    std::vector<uint32_t> owner(edges.size());
    for (uint32_t n = 0; n < nodes.size(); ++n) {
      for (uint32_t e = 0; e < nodes[n].edge_count; ++e) owner[nodes[n].first_edge + e] = n;
    }
    for (const Edge& edge : edges) {
      if (edge.target != kNone) ++in_first[edge.target + 1];
    }
    for (size_t n = 0; n < nodes.size(); ++n) in_first[n + 1] += in_first[n];
    std::vector<uint32_t> fill(in_first.begin(), in_first.end() - 1);
    for (uint32_t e = 0; e < edges.size(); ++e) {
      if (edges[e].target != kNone) in_edges[fill[edges[e].target]++] = e;
    }
    for (int travel = 0; travel < kTravelCount; ++travel) {
      std::deque<std::pair<uint32_t, int>> queue;
      for (uint32_t n = 0; n < nodes.size(); ++n) {
        for (uint32_t e = nodes[n].first_edge; e < nodes[n].first_edge + nodes[n].edge_count; ++e) {
          if (edges[e].problem == kNone || !Carries(travel, e)) continue;
          nodes[n].fails[static_cast<size_t>(travel)] = e;
          queue.emplace_back(n, 0);
          break;
        }
      }
      while (!queue.empty()) {
        const auto [n, distance] = queue.front();
        queue.pop_front();
        if (distance >= kMaxDepth) continue;
        for (uint32_t i = in_first[n]; i < in_first[n + 1]; ++i) {
          const uint32_t e = in_edges[i];
          const uint32_t from = owner[e];
          if (!CarriesThrough(travel, e) || nodes[from].fails[static_cast<size_t>(travel)] != kNone) continue;
          nodes[from].fails[static_cast<size_t>(travel)] = e;
          queue.emplace_back(from, distance + 1);
        }
      }
    }
  }

  // Whether edge `e`'s own problem starts a journey of this class.
  bool Carries(int travel, uint32_t e) const {
    const Edge& edge = edges[e];
    const LoadProblem& problem = problems[edge.problem];
    // A library's damaged export table matters only where a function is missing.
    if (edge.library == kOwn && problem.directory != "import" && problem.directory != "delay-load import") {
      return false;
    }
    const int cls = ClassOf(problem, edge.kind);
    if (travel == kAnyFailure) return cls == kStaticFailure || cls == kAnyFailure;
    return cls == travel;
  }

  // Whether a problem of this class reaches an importer through edge `e`.
  bool CarriesThrough(int travel, uint32_t e) const {
    return travel != kStaticFailure || edges[e].kind != ImportKind::kDelayLoad;
  }

  std::string_view ImportName(uint32_t node, const Edge& edge) {
    const Entry& entry = EntryOf(nodes[node].file);
    return entry.deps->Name(entry.deps->libraries[edge.library].name);
  }

  // The problem found by following `travel` from edge `e` of node `n` downwards.
  LoadProblem Follow(uint32_t n, uint32_t e, int travel) {
    std::vector<std::string> via;
    bool delay = false;
    for (int hops = 0; hops <= kMaxDepth + 1; ++hops) {
      const Edge& edge = edges[e];
      delay = delay || edge.kind == ImportKind::kDelayLoad;
      if (edge.problem != kNone && (hops == 0 || Carries(travel, e))) {
        LoadProblem problem = problems[edge.problem];
        if (problem.library.empty() && !via.empty()) {
          problem.library = via.back();
          via.pop_back();
        }
        problem.via = std::move(via);
        problem.delay_load = problem.delay_load || delay;
        return problem;
      }
      via.emplace_back(ImportName(n, edge));
      n = edge.target;
      e = nodes[n].fails[static_cast<size_t>(travel)];
    }
    return {};  // not reached: every journey ends at a problem within the depth
  }

  // One problem per import of the root: a failure before a note, a load-time
  // failure before one that waits for a delay-loaded call, and the image's own
  // damage first of all.
  LoadResult ResultOf(uint32_t n) {
    LoadResult result;
    result.checked = true;
    const Node& node = nodes[n];
    // In its place among the image's own damage, after the import directories'.
    bool exports_damaged = ExportsFoundDamaged(*EntryOf(node.file).deps);
    for (uint32_t e = node.first_edge; e < node.first_edge + node.edge_count; ++e) {
      const Edge& edge = edges[e];
      if (exports_damaged && (edge.library != kOwn || problems[edge.problem].directory == ".NET metadata")) {
        result.problems.push_back(Damaged("export"));
        exports_damaged = false;
      }
      std::optional<LoadProblem> direct;
      if (edge.problem != kNone) direct = problems[edge.problem];
      if (edge.library == kOwn || (direct && direct->IsFailure()) || edge.target == kNone) {
        if (direct) result.problems.push_back(std::move(*direct));
        continue;
      }
      const Node& target = nodes[edge.target];
      std::optional<LoadProblem> found;
      for (int travel : {kStaticFailure, kAnyFailure, kNote, kIncompleteMark}) {
        if (travel == kStaticFailure && edge.kind == ImportKind::kDelayLoad) continue;
        if (travel == kNote && direct) break;  // the edge's own note or mark says enough
        if (target.fails[static_cast<size_t>(travel)] == kNone) continue;
        found = Follow(n, e, travel);
        break;
      }
      if (found) {
        result.problems.push_back(std::move(*found));
      } else if (direct) {
        result.problems.push_back(std::move(*direct));
      }
    }
    if (exports_damaged) result.problems.push_back(Damaged("export"));
    for (const LoadProblem& problem : result.problems) {
      if (problem.kind == ProblemKind::kIncomplete) result.incomplete = true;
    }
    return result;
  }

  void Run() {
    // The folders: the scanned one, --search, the system folder.
    folders.clear();
    ScanFolder("");
    folders[0].fd.Reset(open(options.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& path : options.search_folders) {
      search.push_back(AddFolder(UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path));
    }
    if (may_read) FindSystemFolders();

    // Roots: every image the scan read, in its own folder.
    std::vector<std::pair<const std::string, Entry>*> images;
    images.reserve(scanned.size());
    for (auto& image : scanned) {
      if (image.second.IsImage()) images.push_back(&image);
    }
    std::sort(images.begin(), images.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::deque<uint32_t> queue;
    std::vector<uint32_t> roots;
    roots.reserve(images.size());
    files.reserve(images.size());
    nodes.reserve(images.size());
    std::string_view last_folder;  // sorted: a folder's images come together
    uint32_t folder = 0;
    for (auto* image : images) {
      const std::string& name = image->first;
      Entry& entry = image->second;
      const std::string_view in = std::string_view(name).substr(0, name.rfind('/') + 1);
      if (in != last_folder || image == images.front()) folder = ScanFolder(DirName(name));
      last_folder = in;
      // npos + 1: a name without a folder is its own base name.
      entry.file = NewFile(folder, std::string_view(name).substr(name.rfind('/') + 1));
      files[entry.file].entry = &entry;
      roots.push_back(NodeFor(entry.file, folder, DotNetProcesses(entry.details.dotnet, entry.details.is_dll),
                              false, 0, queue));
    }
    while (!queue.empty()) {
      const uint32_t id = queue.front();
      queue.pop_front();
      Expand(id, queue);
    }
    Spread();
    summary.images = roots.size();
    for (size_t i = 0; i < roots.size(); ++i) {
      const uint32_t n = roots[i];
      if (n == kNone) continue;
      for (uint32_t e = nodes[n].first_edge; e < nodes[n].first_edge + nodes[n].edge_count; ++e) {
        if (edges[e].library == kOwn) continue;
        ++summary.imports;
        if (edges[e].found != Found::kMissing && edges[e].found != Found::kUnchecked) {
          ++summary.imports_resolved;
        }
      }
      Entry& entry = images[i]->second;
      entry.first_place = static_cast<uint32_t>(places.size());
      for (uint32_t e = nodes[n].first_edge; e < nodes[n].first_edge + nodes[n].edge_count; ++e) {
        if (edges[e].library != kOwn) places.push_back({edges[e].found, edges[e].file});
      }
      entry.place_count = static_cast<uint16_t>(places.size() - entry.first_place);
      LoadResult result = ResultOf(n);
      if (result.problems.empty()) continue;
      if (result.HasFailure()) ++summary.images_with_failures;
      summary.problems += result.problems.size();
      results.emplace(images[i]->first, std::move(result));
    }
    places.shrink_to_fit();
    // What the queries need stays: each image's places and the files they
    // name, with the names they point into. The graph goes.
    nodes = {};
    edges = {};
    problems = {};
    node_index = {};
    exports = {};
    wanted = {};
    names_reading = {};
    by_file = {};
    for (Folder& each : folders) {
      each.order = {};
      each.files = {};
      each.fd.Reset();
    }
  }

  // The Windows folder: --system, else a Wine prefix above the scanned folder.
  void FindSystemFolders() {
    std::string windows = options.system_folder;
    if (windows.empty()) {
      char* real = realpath(options.folder.c_str(), nullptr);
      if (real == nullptr) return;
      std::string at = real;
      free(real);
      for (;;) {
        struct stat st {};
        const std::string candidate = at + (at == "/" ? "" : "/") + "drive_c/windows";
        if (stat((candidate + "/system32").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          windows = candidate;
          break;
        }
        if (at == "/") return;
        const size_t slash = at.rfind('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
      }
    }
    const UniqueFd fd(open(windows.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return;
    std::vector<std::string> subfolders;
    if (ListFolderAt(fd.get(), &subfolders).error) return;
    // A mounted Windows partition spells them System32 and SysWOW64.
    for (const std::string& sub : subfolders) {
      const std::string lower = LoaderName(sub + ".");
      uint32_t* slot = lower == "system32" ? &system32
                       : lower == "syswow64" ? &syswow64
                       : lower == "sysarm32" ? &sysarm32
                                              : nullptr;
      if (slot == nullptr || *slot != kNone) continue;
      const std::string path = windows + (windows.ends_with('/') ? "" : "/") + sub;
      *slot = AddFolder(UniqueFd(openat(fd.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path);
    }
  }
};

LoadCheck::LoadCheck(LoadCheckOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

LoadCheck::~LoadCheck() = default;

Inspector LoadCheck::MakeInspector(IdentityRequest identity) {
  // The readers hold the state, not the check: one stuck on a hung mount may
  // come back after the check is gone.
  std::shared_ptr<State> state = state_;
  return [state, identity = std::move(identity)](int folder_fd, const std::string& file, std::string_view below) {
    // Kept by the row's name, which says which folder the image's own is.
    const std::string name = std::string(below) + file;
    InspectMore more;
    more.fetches = kDepsFetches;
    more.identity = identity;
    more.read = [&state, &name, folder_fd, below](ByteSource& source, const PeHeaders& headers,
                                                  const FileRow& row, const FileStamp& stamp) {
      const State::Reading reading = state->Begin(name, LoaderName(BaseName(name)), row.details, stamp);
      if (reading == State::Reading::kDone) return;
      std::optional<ExportNames> names;
      if (reading == State::Reading::kWithNames) names.emplace();
      ImageDeps deps =
          ReadImageDeps(source, headers, row.details.dotnet != DotNet::kNone, names ? &*names : nullptr);
      deps.stamp = stamp;
      for (const State::ReadAgainLater& library :
           state->Add(name, below, row.details, std::move(deps), std::move(names))) {
        ExportNames again;
        const auto read_names = [&again](ByteSource& library_source, const PeHeaders& library_headers) {
          again = ReadExportNames(library_source, library_headers);
        };
        if (ReadImageAgain(folder_fd, library.file, library.deps->stamp, kDepsFetches, read_names) ==
            ReadAgain::kRead) {
          state->AddNames(library.deps.get(), std::move(again));
        }
      }
    };
    return InspectFileWith(folder_fd, file, more);
  };
}

std::function<void(const std::string& name)> LoadCheck::MakeGiveUp() {
  std::shared_ptr<State> state = state_;
  return [state](const std::string& name) { state->GiveUp(name); };
}

void LoadCheck::Resolve(bool scan_stopped, std::stop_token stop) {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.frozen = true;
  }
  if (s.resolved) return;
  s.may_read = !scan_stopped;
  s.stop = std::move(stop);
  s.Run();
  s.resolved = true;
}

LoadResult LoadCheck::Result(std::string_view name) const {
  const State& s = *state_;
  if (!s.resolved) return {};
  if (const LoadResult* problems = Problems(name)) return *problems;
  LoadResult result;
  const auto entry = s.scanned.find(name);
  result.checked = entry != s.scanned.end() && entry->second.IsImage();
  return result;
}

const LoadResult* LoadCheck::Problems(std::string_view name) const {
  const State& s = *state_;
  if (!s.resolved) return nullptr;
  const auto it = s.results.find(name);
  return it == s.results.end() ? nullptr : &it->second;
}

std::string LoadCheck::AttributeText(std::string_view name) const {
  const LoadResult* problems = Problems(name);
  return problems == nullptr ? std::string() : torvane::AttributeText(*problems);
}

std::vector<ImportResolution> LoadCheck::Imports(std::string_view name) const {
  const State& s = *state_;
  std::vector<ImportResolution> imports;
  if (!s.resolved) return imports;
  const auto it = s.scanned.find(name);
  if (it == s.scanned.end() || !it->second.IsImage()) return imports;
  const Entry& entry = it->second;
  const ImageDeps& deps = *entry.deps;
  for (size_t i = 0; i < deps.libraries.size(); ++i) {
    const ImageDeps::Library& library = deps.libraries[i];
    ImportResolution import;
    import.name = std::string(deps.Name(library.name));
    import.kind = library.kind;
    import.functions = library.count;
    // An import the walk did not reach (past its caps) was not looked for.
    const ImportPlace place =
        i < entry.place_count ? s.places[entry.first_place + i] : ImportPlace{Found::kUnchecked};
    import.found = place.found;
    if (place.file != kNone) {
      import.path = s.PathOf(place.file);
      const File& file = s.files[place.file];
      if (file.entry != nullptr && file.entry->IsImage()) import.machine = file.entry->details.machine;
    }
    imports.push_back(std::move(import));
  }
  return imports;
}

std::vector<std::string> LoadCheck::ImportLines(std::string_view name) const {
  std::vector<std::string> lines;
  for (const ImportResolution& import : Imports(name)) lines.push_back(ImportLine(import));
  return lines;
}

LoadCheckSummary LoadCheck::Summary() const { return state_->summary; }

}  // namespace torvane
