// Will it load? Each image's imports resolved as the Windows loader searches,
// with the libraries that are missing, have the wrong machine or lack a function.
//
// How a front end runs it:
//   1. Before the scan, make a LoadCheck for the scanned folder and put its
//      MakeInspector() into ScanOptions::inspector. The readers then also read
//      each image's import, delay-load import and export directories and its
//      .NET assembly references, from the file they already have open, and keep
//      them here in a compact form. Nothing else changes: the rows, the table
//      and the exports are what they are without the check. Put MakeGiveUp()
//      into ScanOptions::on_given_up as well.
//   2. When the scan has ended (through, or stopped), call Resolve() once, on a
//      thread that may wait on the file system: a library outside what the scan
//      read (in a --search folder, a system folder, or a file the switches left
//      out) is read there, bounded, through the same inspection code, and a
//      library some image imports functions from by name is opened again for
//      its exported names, unless a reader read them (only these libraries
//      need them: a reader reads them for a library an image read before
//      asked for, and reads them again from one read before its first
//      importer, where that lies beside the importer under the name the
//      import gives). After a stopped scan no file beyond the scan's
//      is read and no folder listed, and what would have needed that is marked
//      incomplete; the exported names of the scan's own files are still read.
//      After `stop`, nothing is read. A library may come after its importer in
//      the list, which is why nothing is resolved while the scan runs.
//   3. Then ask for each row by its name (FileRow::name): Result() for the
//      problems, AttributeText() for the 属性 cell, ImportLines() for the
//      tooltip and --details.
//
// Threads: the inspector runs on the scan's reader threads and may outlive the
// LoadCheck's owner (a reader stuck on a hung mount); it holds what it writes to
// by shared pointer. Resolve() must not run twice or alongside the scan; the
// queries are for after it and may come from any one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/pe/machine_info.h"
#include "core/scan/scan_engine.h"

namespace torvane {

// Where the loader's search found an imported library.
enum class Found : uint8_t {
  kApiSet,        // api-ms-win-*, ext-ms-win-*: the system maps these names itself
  kKnownDll,      // on the loader's known-DLL list: always the system's own copy
  kOwnFolder,     // beside the image that needs it
  kSearchFolder,  // in a --search folder
  kSystemFolder,  // in system32 or syswow64 of a Wine prefix or of --system
  kSystemName,    // a Windows system library by name (no system folder to look in)
  kFramework,     // a .NET framework assembly, which the runtime provides
  kMissing,       // nowhere
  kUnchecked,     // not looked at: the scan or the check was stopped first
};

enum class ImportKind : uint8_t {
  kStatic,     // the import directory: loaded with the image
  kDelayLoad,  // the delay-load directory: loaded at the first call
  kAssembly,   // a .NET assembly reference
};

// One import of an image and where it resolved.
struct ImportResolution {
  std::string name;  // as the image names it ("KERNEL32.dll", "Newtonsoft.Json")
  ImportKind kind = ImportKind::kStatic;
  Found found = Found::kMissing;
  // The file it resolved to: relative to the scanned folder for a file in it
  // ("b.dll", "sub/b.dll"), else the full path. Empty when no file was looked at.
  std::string path;
  Machine machine = Machine::kNone;  // of that file; kNone when none was read
  uint32_t functions = 0;            // functions imported from it, by name and by ordinal
};

enum class ProblemKind : uint8_t {
  kMissing,          // the library is nowhere to be found
  kWrongMachine,     // found first, but of a machine the importer cannot load
  kNotImage,         // found first, but not a loadable PE image
  kUnreadable,       // found first, but it could not be read
  kChanged,          // found first, but changed since the scan read it: its
                     // functions could not be looked up
  kMissingFunction,  // a function imported by name that the library does not export
  kMissingOrdinal,   // an ordinal outside the library's ordinal range
  kArmOnly,          // a note: an ARM64EC or ARM64X library for an x64 importer
                     // loads only on Windows on ARM
  kDamaged,          // a damaged directory: what could be read was checked
  kIncomplete,       // not checked to the end: the scan or the check was stopped
};

struct LoadProblem {
  ProblemKind kind = ProblemKind::kMissing;
  // The chain from the image's own import down to the library that needs
  // `library`; empty when the image itself imports it. {"a.dll", "c.dll"} reads
  // "a.dll needs c.dll, which needs `library`".
  std::vector<std::string> via;
  std::string library;   // the library the problem is with, as the importer names it;
                         // for kDamaged of the image's own directory, empty
  std::string function;  // kMissingFunction: the first missing name
  uint32_t ordinal = 0;  // kMissingOrdinal: the first missing ordinal
  uint32_t more = 0;     // further functions missing from the same library
  Machine found_machine = Machine::kNone;   // kWrongMachine, kArmOnly
  uint16_t found_machine_code = 0;          // the file header's value, for a machine without a name
  Machine wanted_machine = Machine::kNone;  // kWrongMachine: what the importer needs
  bool delay_load = false;  // reached through a delay-loaded import: fails at the first call
  bool assembly = false;    // reached through a .NET assembly reference
  // kDamaged: which directory ("import", "delay-load import", "export", ".NET metadata").
  std::string directory;

  // Notes (kArmOnly) and kIncomplete do not stop the image from loading.
  bool IsFailure() const { return kind != ProblemKind::kArmOnly && kind != ProblemKind::kIncomplete; }
};

// What the check found for one image.
struct LoadResult {
  bool checked = false;     // an image the check looked at
  bool incomplete = false;  // some of it could not be checked (stopped)
  std::vector<LoadProblem> problems;  // one per failing import, in import order; the image's own damage first
  bool HasFailure() const;
};

// The 属性 cell: each problem's short Chinese text, joined by "；"; empty when
// there is none, so that a folder without problems exports as before.
// "缺少 b.dll（a.dll 需要）", "libstdc++-6.dll 是32位 x86，应为 x64", "bar.dll 中找不到 foo".
std::string AttributeText(const LoadResult& result);
// One problem's Chinese text.
std::string ProblemText(const LoadProblem& problem);
// One problem in English, one line, for standard error: "b.dll missing, needed by a.dll".
std::string ProblemLine(const LoadProblem& problem);

// One import as a line of the tooltip: "b.dll：本文件夹，x64",
// "KERNEL32.dll：系统（已知 DLL）", "c.dll：缺少（延迟加载）".
std::string ImportLine(const ImportResolution& import);

// Stable names for scripts (json): "api-set", "known-dll", "own-folder",
// "search-folder", "system-folder", "system-name", "framework", "missing", "unchecked".
std::string_view FoundName(Found found);
// "static", "delay-load", "assembly".
std::string_view ImportKindName(ImportKind kind);
// "missing", "wrong-machine", "not-image", "unreadable", "changed", "missing-function",
// "missing-ordinal", "arm-only", "damaged", "incomplete".
std::string_view ProblemKindName(ProblemKind kind);

struct LoadCheckOptions {
  // The scanned folder as given (relative to the working folder or absolute):
  // the Wine prefix is looked for above it, and files the scan left out are read from it.
  std::string folder;
  // --search: folders searched after the importer's own, in order.
  std::vector<std::string> search_folders;
  // --system: a Windows folder (a mounted Windows partition's "Windows", or a
  // prefix's "drive_c/windows"). Empty: the Wine prefix above `folder`, if any.
  std::string system_folder;
};

// Counts for a summary line and the bench.
struct LoadCheckSummary {
  uint64_t images = 0;           // images checked
  uint64_t imports = 0;          // their imports (each library an image names once)
  uint64_t imports_resolved = 0; // of those, found (a file, the system's, an API set)
  uint64_t libraries_read = 0;   // files read by Resolve() beyond the scan's
  uint64_t images_with_failures = 0;
  uint64_t problems = 0;         // failures, notes and incomplete marks of all images
};

class LoadCheck {
 public:
  explicit LoadCheck(LoadCheckOptions options);
  ~LoadCheck();
  LoadCheck(const LoadCheck&) = delete;
  LoadCheck& operator=(const LoadCheck&) = delete;

  // The scan's inspector with the check's reads added: a file is inspected as
  // the scan would, and the check reads from the same open file afterwards.
  // `identity` as InspectMore::identity.
  Inspector MakeInspector(IdentityRequest identity = {});
  // For ScanOptions::on_given_up: a file the scan gave up waiting for counts as
  // unreadable, to its own row and to its importers alike, and what its reader
  // left behind may still bring back is dropped.
  std::function<void(const std::string& name)> MakeGiveUp();

  // Resolves every image the scan inspected (see the top of this file). After
  // `scan_stopped` no file is read any more; `stop` ends the check between two
  // files, and what is left is marked incomplete.
  void Resolve(bool scan_stopped, std::stop_token stop = {});

  // By the row's name as the scan gave it ("x.dll", "sub/x.dll" with --recursive).
  // An unchecked result for a name the scan did not inspect as an image.
  LoadResult Result(std::string_view name) const;
  // The result of an image with problems (failures, notes or incomplete), or
  // null: for a pass over every row, where most have none.
  const LoadResult* Problems(std::string_view name) const;
  std::string AttributeText(std::string_view name) const;
  // Every import of the image and where it resolved, one per line, in Chinese:
  // "KERNEL32.dll：系统（已知 DLL）", "b.dll：本文件夹，x64", "c.dll：缺少".
  std::vector<std::string> ImportLines(std::string_view name) const;
  // The same, as data, for json.
  std::vector<ImportResolution> Imports(std::string_view name) const;

  LoadCheckSummary Summary() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace torvane
