// Finds and loads the private modules.
#include "core/io/private_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace torvane {
namespace {

// For a program at "/opt/bin/x" the candidates start at "/opt/bin/" and then "/opt/bin/../", which
// serves programs one folder further down. The list is empty when the program's own path cannot be
// read whole.
std::vector<std::string> Places(const char* file) {
  std::vector<std::string> places;
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof self) return places;
  std::string folder(self, static_cast<size_t>(length));
  folder.erase(folder.rfind('/') + 1);
  const std::string below = std::string(TORVANE_MODULE_FROM_BINDIR) + "/" + file;
  places.push_back(folder + below);
  places.push_back(folder + "../" + below);
  return places;
}

}  // namespace

const void* OpenModule(const char* file, const char* entry, std::string& error) {
  const std::vector<std::string> places = Places(file);
  for (const std::string& place : places) {
    // The first place where the file exists decides: if it fails to load there, the next is not
    // tried.
    if (access(place.c_str(), F_OK) != 0) continue;
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call; RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
      const char* why = dlerror();
      error = "cannot load " + place + (why != nullptr ? std::string(": ") + why : std::string());
      return nullptr;
    }
    using Entry = const void* (*)();
    const auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
    const void* given = function != nullptr ? function() : nullptr;
    // A missing entry function and one that returns null end in the same error.
    if (given == nullptr) error = place + " is not a module of this program";
    return given;
  }
  error = std::string("cannot find ") + file;
  if (!places.empty()) error += " in " + places.front().substr(0, places.front().rfind('/'));
  return nullptr;
}

}  // namespace torvane
