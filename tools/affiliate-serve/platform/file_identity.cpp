#include "tools/affiliate-serve/platform/file_identity.h"

namespace affiliate::serve {

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified_ns == other.modified_ns && changed_ns == other.changed_ns;
}

bool StillHoldsItsBytes(const FileIdentity& opened, const FileIdentity& now) {
  return opened.device == now.device && opened.inode == now.inode && opened.size == now.size &&
         opened.modified_ns == now.modified_ns &&
         (opened.changed_ns == now.changed_ns || opened.links != now.links);
}

}  // namespace affiliate::serve
