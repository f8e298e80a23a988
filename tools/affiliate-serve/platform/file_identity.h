// What tells one version of a product's file from another without reading
// it: the file's device and inode, its size and its times.
#ifndef TOOLS_AFFILIATE_SERVE_FILE_IDENTITY_H_
#define TOOLS_AFFILIATE_SERVE_FILE_IDENTITY_H_

#include <cstdint>

namespace affiliate::serve {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t links = 0;  // not part of the identity: see StillHoldsItsBytes

  // The same file with the same size and times.
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Whether a file held open may still be taken to hold the bytes it held
// when `opened` was read, now that it is `now`. A write moves the
// modification and change times (or the size); a rename or a new link
// moves the change time alone. A change time that moved while the link
// count moved too is taken for the file being renamed over or removed, which
// leaves its bytes alone; one that moved with no other sign is taken for a
// write whose modification time was put back (rsync --inplace -t).
bool StillHoldsItsBytes(const FileIdentity& opened, const FileIdentity& now);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_FILE_IDENTITY_H_
