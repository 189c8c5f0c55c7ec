// The mounted volumes offered by the drive selector, read from the kernel's mount table.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

struct Volume {
  std::string mount_point;  // bytes, as the kernel reports them
  std::string label;        // the file system's label where udev names one, else empty
};

// The volumes a user would pick a folder from, out of /proc/self/mountinfo text:
// the root always; the kernel's own pseudo file systems, memory-backed and image
// file systems, and everything mounted under /proc, /sys, /dev and /run (except
// /run/media, where removable media land) are left out, as are mounts whose mount
// point is not a folder (single files bound into containers). A mount point
// mounted over keeps only its last entry. Sorted by mount point, so "/" is first.
// `labels` maps a device path to its label; `is_folder` tells folders apart.
std::vector<Volume> VolumesFromMountInfo(std::string_view mountinfo,
                                         const std::map<std::string, std::string>& labels,
                                         const std::function<bool(const std::string&)>& is_folder);

// The volumes of this machine.
std::vector<Volume> ReadVolumes();

// The mount point of the volume that holds the folder: the longest mount point
// that is the folder or one of its parents, "/" when none is.
std::string VolumeOf(std::string_view folder, const std::vector<Volume>& volumes);

// "/media/usb [BACKUP]", or the mount point alone when there is no label.
std::string VolumeDisplayText(const Volume& volume);

}  // namespace torvane
