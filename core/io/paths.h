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
// A link is followed only where the kernel's rule for shared folders
// (fs.protected_symlinks, on by default) would let this user's own open follow
// it: in a folder that is sticky and writable by everyone (/tmp), only a link
// owned by the user or by the folder's owner. Resolving in user space must not
// step around that rule: another user's link there could otherwise point the
// write at any file this user may write. A refused link gives EACCES, as the
// kernel's open does, and its path in `refused`. Returns 0, or an errno value.
int FinalTarget(const std::string& path, std::string& target, bool& dangling,
                std::string* refused = nullptr);

// Whether a new file can be made at the path: its final target's folder exists,
// is a folder and may be written. 0, or the errno value a write would end with;
// `reason`, when given, says why where the errno value alone would not (a
// refused link).
int CheckCanCreate(const std::string& path, std::string* reason = nullptr);

// What a refused link's error says: the link and why it is not followed.
std::string RefusedLinkReason(const std::string& link);

// The path from the root: a relative one joined to the working folder, "." being
// the working folder itself. Nothing when the system cannot tell the working
// folder (it was removed, or a folder above it cannot be read).
std::optional<std::string> AbsolutePath(const std::string& path);

}  // namespace torvane
