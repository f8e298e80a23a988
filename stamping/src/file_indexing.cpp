#include "affiliate/stamping/file_indexing.h"

#include <memory>

#include "affiliate/stamping/file_edit.h"
#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/changed_file.h"
#include "stamping/src/pending_edit.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/replacement.h"

namespace affiliate::stamping {

namespace {

Status IndexPath(const std::string& path, const std::string& out, FileIndex* index) {
  std::unique_ptr<internal::PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, internal::Access::kRead, &file));
  std::string canonical;
  AFFILIATE_RETURN_IF_ERROR(file->CanonicalPath(&canonical));
  // Its bytes may be neither the old nor the new ones until it is finished.
  AFFILIATE_RETURN_IF_ERROR(internal::RefusePendingEdit(*file, UndoRecordPathFor(canonical)));
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  Bytes encoded;
  AFFILIATE_RETURN_IF_ERROR(MakeIndex(FileByteSource(*file, size), index, &encoded));
  uint64_t size_after = 0;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size_after));
  if (size_after != size) {
    return Status(ErrorCode::kFileChanged,
                  "it changed size while it was read; " + out + " was left alone");
  }
  std::unique_ptr<Directory> directory;
  std::string out_name;
  const Status opened = internal::OpenReplacementDirectory(out, *file, &directory, &out_name);
  if (!opened.ok()) return Status(opened.code(), opened.message() + "; " + out + " was left alone");
  const internal::ReplacementTarget target{*directory, out_name, out};
  return internal::WriteReplacement(
      target, [&encoded](File& copy) { return copy.WriteAt(0, encoded.data(), encoded.size()); },
      [&file] { return file->Close(); });
}

}  // namespace

Status IndexFile(const std::string& path, const std::string& out, FileIndex* index) {
  return internal::WithRetryAdvice(IndexPath(path, out, index));
}

}  // namespace affiliate::stamping
