// The mounted volumes offered by the drive selector, read from the kernel's mount table.
#include "gui/volumes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace torvane {

namespace {

// File systems that hold no files of a user's: kernel interfaces, memory-backed
// scratch space, and read-only images such as snap packages.
constexpr std::array<std::string_view, 26> kPseudoTypes = {
    "autofs",   "binfmt_misc", "bpf",     "cgroup",     "cgroup2",   "configfs", "debugfs",
    "devpts",   "devtmpfs",    "efivarfs", "fusectl",   "hugetlbfs", "mqueue",   "nsfs",
    "proc",     "pstore",      "ramfs",   "rpc_pipefs", "securityfs", "selinuxfs", "squashfs",
    "sysfs",    "tmpfs",       "tracefs", "fuse.gvfsd-fuse", "fuse.portal"};

// The byte after the folder's text must be a slash, so "/run/user" is under "/run" but "/running"
// is not. A folder of "/" matches only itself: for "/home" the byte tested is 'h'.
bool IsAtOrUnder(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                            path[folder.size()] == '/');
}

bool IsRuntimeMount(std::string_view mount_point) {
  // Tested before the loop, because "/run" in the list would also take in "/run/media/usb".
  if (IsAtOrUnder(mount_point, "/run/media")) return false;
  for (std::string_view tree : {"/proc", "/sys", "/dev", "/run"}) {
    if (IsAtOrUnder(mount_point, tree)) return true;
  }
  return false;
}

// The kernel writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs a backslash and three octal digits; any other backslash is copied as it
    // stands. "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a blank.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The pieces are views into the line's text, which must outlive them. Runs of blanks give no empty
// fields, so callers can count on field positions.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    pos = end;
  }
  return fields;
}

// udev escapes blanks and other unsafe bytes in link names as \xHH.
std::string UnescapeUdev(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const std::string hex(name.substr(i + 2, 2));
      // Both digits are checked first, since std::stoi throws on text that is no number. "\x20"
      // becomes byte 32.
      if (std::isxdigit(static_cast<unsigned char>(hex[0])) &&
          std::isxdigit(static_cast<unsigned char>(hex[1]))) {
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 3;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

// Keyed by the device each link resolves to, because mount table lines are looked up by device
// path. If the folder cannot be opened, the map is empty and volumes simply go without labels.
std::map<std::string, std::string> ReadLabels() {
  std::map<std::string, std::string> labels;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path device = std::filesystem::canonical(it->path(), ec);
    // A link that does not resolve costs only its own label.
    if (ec) {
      ec.clear();
      continue;
    }
    labels[device.native()] = UnescapeUdev(it->path().filename().native());
  }
  return labels;
}

}  // namespace

std::vector<Volume> VolumesFromMountInfo(std::string_view mountinfo,
                                         const std::map<std::string, std::string>& labels,
                                         const std::function<bool(const std::string&)>& is_folder) {
  std::map<std::string, std::string> by_mount_point;  // mount point -> label
  // Creates the root's entry with an empty label, so the result has "/" even for empty text.
  by_mount_point["/"];
  while (!mountinfo.empty()) {
    const size_t eol = std::min(mountinfo.find('\n'), mountinfo.size());
    const std::vector<std::string_view> fields = SplitFields(mountinfo.substr(0, eol));
    mountinfo.remove_prefix(std::min(eol + 1, mountinfo.size()));

    // ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const auto dash = std::find(fields.begin() + std::min<std::ptrdiff_t>(6, std::ssize(fields)),
                                fields.end(), std::string_view("-"));
    // The number of optional fields varies, so the dash is searched for from index 6 on. In "36 25
    // 8:1 / /data rw shared:1 - ext4 /dev/sda1 rw" it is at index 7, with type and source after
    // it. Without a dash the distance is 0 and the line is skipped, which keeps dash[1] and
    // dash[2] in range.
    if (fields.size() < 6 || std::distance(dash, fields.end()) < 3) continue;
    // Unescaped only after the split, as a decoded blank would otherwise break the path in two.
    const std::string mount_point = Unescape(fields[4]);
    const std::string_view type = dash[1];
    const std::string source = Unescape(dash[2]);

    const auto label = labels.find(source);
    // Handled before the filters, so the root stays whatever its file system type is.
    if (mount_point == "/") {
      by_mount_point["/"] = label != labels.end() ? label->second : std::string();
      continue;
    }
    const bool pseudo =
        std::find(kPseudoTypes.begin(), kPseudoTypes.end(), type) != kPseudoTypes.end();
    // The folder test comes last, so it is not called for mounts that type or path already rule
    // out.
    if (pseudo || IsRuntimeMount(mount_point) || !is_folder(mount_point)) {
      // Mounted over by something we do not offer: the earlier entry is hidden too.
      by_mount_point.erase(mount_point);
      continue;
    }
    by_mount_point[mount_point] = label != labels.end() ? label->second : std::string();
  }
  std::vector<Volume> volumes;
  for (auto& [mount_point, label] : by_mount_point) volumes.push_back({mount_point, label});
  return volumes;
}

// If the mount table cannot be read, the text is empty and the result is "/" alone. A path whose
// status cannot be read counts as no folder and is left out.
std::vector<Volume> ReadVolumes() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return VolumesFromMountInfo(text.str(), ReadLabels(), [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
  });
}

// Compares paths as text, without resolving links or "..". For "/media/usb/a" with "/", "/media"
// and "/media/usb" mounted, all three hold it and the longest, "/media/usb", wins in whatever
// order they come.
std::string VolumeOf(std::string_view folder, const std::vector<Volume>& volumes) {
  std::string best = "/";
  for (const Volume& volume : volumes) {
    const std::string_view mount_point = volume.mount_point;
    const bool holds = mount_point == "/" || IsAtOrUnder(folder, mount_point);
    if (holds && mount_point.size() > best.size()) best = volume.mount_point;
  }
  return best;
}

std::string VolumeDisplayText(const Volume& volume) {
  return volume.label.empty() ? volume.mount_point : volume.mount_point + " [" + volume.label + "]";
}

}  // namespace torvane
