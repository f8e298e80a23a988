// One version of a product's file, as the server holds it: open, parsed
// once for stamping, digested once for the ETags. Downloads that began on a
// version keep it (and its descriptor) alive until they end, so the vendor
// may rename a new file over the old one at any time.
#ifndef TOOLS_AFFILIATE_SERVE_SERVED_FILE_H_
#define TOOLS_AFFILIATE_SERVE_SERVED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/status.h"
#include "tools/affiliate-serve/catalog/entity_tag.h"
#include "tools/affiliate-serve/catalog/plan_cache.h"
#include "tools/affiliate-serve/platform/open_file.h"

namespace affiliate::serve {

class ServedFile {
 public:
  // Opens and parses the file, and refuses one that cannot be stamped (the
  // reason is the library's). A file with an unfinished in-place edit
  // beside it is refused too.
  static stamping::Status Open(const std::string& path, std::shared_ptr<const ServedFile>* file);

  ServedFile(OpenedFile opened, stamping::ParsedFile parsed, const Digest& digest);

  int descriptor() const { return opened_.descriptor.get(); }
  uint64_t size() const { return parsed_.size; }
  int64_t last_modified() const { return opened_.modified_seconds; }
  const std::string& last_modified_text() const { return last_modified_text_; }
  const FileIdentity& identity() const { return opened_.identity; }
  const std::string& resolved_path() const { return opened_.resolved_path; }

  // Whether the open file still holds the bytes parsed and digested: false
  // once it is written to in place (or cannot be looked at), when nothing
  // more may be sent from it.
  bool Intact() const;

  // Bytes of the original, read now.
  stamping::Status Read(uint64_t offset, void* data, size_t length) const;

  // The file stamped with `id`: kBadId when the ID rules refuse it.
  stamping::Status Stamp(std::string_view id, std::shared_ptr<const StampedVersion>* stamped) const;

 private:
  OpenedFile opened_;
  stamping::ParsedFile parsed_;
  Digest digest_;
  std::string last_modified_text_;
  mutable PlanCache cache_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVED_FILE_H_
