#include "tools/affiliate-serve/catalog/served_file.h"

#include <utility>

#include "affiliate/stamping/file_edit.h"
#include "affiliate/stamping/plan.h"
#include "serving/http_date.h"

namespace affiliate::serve {

namespace {

constexpr size_t kCachedPlans = 1024;

}  // namespace

ServedFile::ServedFile(OpenedFile opened, stamping::ParsedFile parsed, const Digest& digest)
    : opened_(std::move(opened)),
      parsed_(std::move(parsed)),
      digest_(digest),
      last_modified_text_(FormatHttpDate(opened_.modified_seconds)),
      cache_(kCachedPlans) {}

stamping::Status ServedFile::Open(const std::string& path,
                                  std::shared_ptr<const ServedFile>* file) {
  OpenedFile opened;
  stamping::Status status = OpenForServing(path, &opened);
  if (!status.ok()) return status;
  const std::string record_path = stamping::UndoRecordPathFor(opened.resolved_path);
  FileIdentity record;
  if (IdentityAt(record_path, &record).ok()) {
    return {stamping::ErrorCode::kInterruptedEdit,
            "an in-place edit of " + path + " was interrupted (undo record " + record_path +
                "); finish it with affiliate-stamp first"};
  }
  const DescriptorByteSource source(opened.descriptor.get(), opened.identity.size);
  stamping::ParsedFile parsed;
  status = stamping::ParseFile(source, &parsed);
  if (!status.ok()) return status;
  // Any ID would be refused the same way: the file, not the ID, is at fault.
  stamping::Plan probe;
  status = stamping::PlanSet(parsed, "", &probe);
  if (!status.ok()) return {status.code(), path + ": " + status.message()};
  Digest digest{};
  status = DigestOf(source, &digest);
  if (!status.ok()) return status;
  // A file being written as it was read is no version of it.
  FileIdentity after;
  status = IdentityOfDescriptor(opened.descriptor.get(), &after);
  if (!status.ok()) return status;
  if (!StillHoldsItsBytes(opened.identity, after)) {
    return {stamping::ErrorCode::kFileChanged, path + " changed while it was read"};
  }
  *file = std::make_shared<const ServedFile>(std::move(opened), std::move(parsed), digest);
  return {};
}

bool ServedFile::Intact() const {
  FileIdentity now;
  return IdentityOfDescriptor(descriptor(), &now).ok() && StillHoldsItsBytes(identity(), now);
}

stamping::Status ServedFile::Read(uint64_t offset, void* data, size_t length) const {
  return DescriptorByteSource(descriptor(), size()).ReadAt(offset, data, length);
}

stamping::Status ServedFile::Stamp(std::string_view id,
                                   std::shared_ptr<const StampedVersion>* stamped) const {
  if (std::shared_ptr<const StampedVersion> cached = cache_.Find(id)) {
    *stamped = std::move(cached);
    return {};
  }
  auto version = std::make_shared<StampedVersion>();
  stamping::Status status = stamping::PlanSet(parsed_, id, &version->plan);
  if (!status.ok()) return status;
  // Serving needs only the new bytes.
  version->plan.original_tail = {};
  version->plan.previous_stamp = {};
  for (stamping::Patch& patch : version->plan.patches) patch.original = {};
  version->etag = EntityTagFor(digest_, version->plan);
  cache_.Insert(std::string(id), version);
  *stamped = std::move(version);
  return {};
}

}  // namespace affiliate::serve
