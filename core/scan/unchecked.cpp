// What a scan selected but could not look at, for the gates that must not pass it.
#include "core/scan/unchecked.h"

namespace torvane {

std::string Unchecked::Summary() const {
  std::string text;
  if (unlisted_ != 0) {
    text += std::to_string(unlisted_) +
            (unlisted_ == 1 ? " folder or part of the tree not listed" : " folders or parts of the tree not listed");
  }
  if (unread_ != 0) {
    if (!text.empty()) text += ", ";
    text += std::to_string(unread_) + (unread_ == 1 ? " file not read" : " files not read");
  }
  return text;
}

}  // namespace torvane
