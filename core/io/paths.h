// Questions about paths that the export asks before and while it writes.
#pragma once

#include <optional>
#include <string>

namespace torvane {

// The folder part of a path ("." for a bare name, "/" at the root) and the last part.
std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);

// A path whose last part names no file of its own: "d/", "." or "..".
bool NamesNoFile(const std::string& path);

// Whether a folder stands at the path, links followed.
bool IsFolder(const std::string& path);

// Whether anything but a folder stands at the path: a file, or a symbolic link,
// even one that leads nowhere (writing there would create the file it names).
bool FileExists(const std::string& path);

// Where a write to the path lands: symbolic links followed, as far as they lead,
// to the path of a file or of nothing. `dangling` tells that a link led nowhere.
// Returns 0, or an errno value.
int FinalTarget(const std::string& path, std::string& target, bool& dangling);

// Whether a new file can be made at the path: its final target's folder exists,
// is a folder and may be written. 0, or the errno value a write would end with.
int CheckCanCreate(const std::string& path);

// The path from the root: a relative one joined to the working folder, "." being
// the working folder itself. Nothing when the system cannot tell the working
// folder (it was removed, or a folder above it cannot be read).
std::optional<std::string> AbsolutePath(const std::string& path);

}  // namespace torvane
