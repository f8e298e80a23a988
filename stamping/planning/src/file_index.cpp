/*
 * Builds and reads an index: the stretches of a file that the layout parse reads, with the file's
 * size, its SHA-256 and one checksum sum, closed by a digest of the index itself. MakeIndex parses
 * through stacked sources, RecordingSource over DigestingSource over the caller's source, so the
 * same reads feed both the stretches and the file digest. ReadIndex checks the stored form, then
 * runs the parse again over a StretchSource and demands that it read just what was stored. The
 * parsed facts are therefore worked out anew on reading, not stored.
 */
#include "affiliate/stamping/file_index.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "affiliate/stamping/plan.h"
#include "stamping/planning/src/le.h"
#include "stamping/planning/src/parse_steps.h"
#include "stamping/planning/src/pe_layout.h"
#include "stamping/planning/src/return_if_error.h"

namespace affiliate::stamping {

namespace {

using internal::Le32;
using internal::PutLe32;

constexpr uint8_t kMagic[8] = {0x89, 'a', 'f', 'f', 'i', 'd', 'x', '\n'};
constexpr size_t kDigestLength = 32;
// The parse reads a few hundred bytes and the last certificate, which is
// at most kMaxCertificateLength; anything larger is no index of ours.
constexpr uint64_t kMaxStretchBytes = uint64_t{internal::kMaxCertificateLength} + (1 << 20);
constexpr uint32_t kMaxStretches = 1 << 16;
constexpr size_t kDigestChunk = size_t{1} << 20;

// A run of bytes and its place in the file. end() is one past the last byte, so two runs touch
// when the end() of one equals the offset of the next.
struct Stretch {
  uint64_t offset = 0;
  Bytes bytes;

  uint64_t end() const { return offset + bytes.size(); }
};

uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

void AppendLe32(Bytes* out, uint32_t value) {
  uint8_t field[4];
  PutLe32(field, value);
  out->insert(out->end(), field, field + 4);
}

void AppendLe64(Bytes* out, uint64_t value) {
  AppendLe32(out, static_cast<uint32_t>(value));
  AppendLe32(out, static_cast<uint32_t>(value >> 32));
}

// Remembers every read, so that the index holds exactly what the parse read.
class RecordingSource final : public ByteSource {
 public:
  explicit RecordingSource(const ByteSource& inner) : inner_(inner) {}
  uint64_t Size() const override { return inner_.Size(); }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    // A failed read returns here, before its bytes could be recorded.
    AFFILIATE_RETURN_IF_ERROR(inner_.ReadAt(offset, data, length));
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Empty reads are left out because a stretch of length zero is refused by ReadStretches.
    if (length != 0) reads_.push_back({offset, Bytes(bytes, bytes + length)});
    return {};
  }

  // The reads, overlapping and touching ones merged, in order.
  std::vector<Stretch> Stretches() const {
    std::vector<Stretch> reads = reads_;
    std::stable_sort(reads.begin(), reads.end(),
                     [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
    std::vector<Stretch> merged;
    for (Stretch& read : reads) {
      // Strictly greater, so that touching reads join: 0 to 64 and 64 to 68 become one stretch of
      // 68 bytes. ReadStretches refuses touching stretches, so the two comparisons must agree.
      if (merged.empty() || read.offset > merged.back().end()) {
        merged.push_back(std::move(read));
        continue;
      }
      Stretch& last = merged.back();
      if (read.end() > last.end()) {
        // The count of bytes already held: if the last stretch ends at 100 and this read covers 90
        // to 120, 10 bytes are skipped and 20 appended.
        const auto skip = static_cast<long>(last.end() - read.offset);
        last.bytes.insert(last.bytes.end(), read.bytes.begin() + skip, read.bytes.end());
      }
    }
    return merged;
  }

 private:
  const ByteSource& inner_;
  mutable std::vector<Stretch> reads_;
};

// Digests the file as the parse reads it from the start, and reads the rest
// only at the end, so that the file is read about once.
class DigestingSource final : public ByteSource {
 public:
  explicit DigestingSource(const ByteSource& inner) : inner_(inner) {}
  uint64_t Size() const override { return inner_.Size(); }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    AFFILIATE_RETURN_IF_ERROR(inner_.ReadAt(offset, data, length));
    // The digest must take the bytes in file order, so a read counts only if it covers the point
    // reached so far. With digested_ at 64, a read of 60 to 84 adds its last 20 bytes; a read
    // starting at 70 adds nothing, and those bytes are read again later.
    if (offset <= digested_ && offset + length > digested_) {
      sha_.Add(static_cast<const uint8_t*>(data) + (digested_ - offset),
               static_cast<size_t>(offset + length - digested_));
      digested_ = offset + length;
    }
    return {};
  }

  Status Finish(Sha256Digest* digest) const {
    Bytes chunk;
    while (digested_ < Size()) {
      chunk.resize(static_cast<size_t>(std::min<uint64_t>(kDigestChunk, Size() - digested_)));
      // ReadAt itself feeds the digest and moves digested_ on, which is what ends this loop.
      AFFILIATE_RETURN_IF_ERROR(ReadAt(digested_, chunk.data(), chunk.size()));
    }
    *digest = sha_.Finish();
    return {};
  }

 private:
  const ByteSource& inner_;
  mutable Sha256 sha_;
  mutable uint64_t digested_ = 0;
};

// The file as far as an index holds it: a read outside its stretches fails.
class StretchSource final : public ByteSource {
 public:
  StretchSource(uint64_t size, const std::vector<Stretch>& stretches)
      : size_(size), stretches_(stretches) {}
  // The size of the whole file, not of the stored bytes, so that the parse arrives at the same
  // offsets as it did on the file.
  uint64_t Size() const override { return size_; }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    if (length == 0) return {};
    // Finds the first stretch that starts after the offset; the one before it is the only one that
    // can hold the read. This needs the stretches sorted and apart, as ReadStretches ensures.
    const auto after =
        std::upper_bound(stretches_.begin(), stretches_.end(), offset,
                         [](uint64_t at, const Stretch& stretch) { return at < stretch.offset; });
    if (after == stretches_.begin() || offset + length > std::prev(after)->end()) {
      return Status(ErrorCode::kIndexDamaged, "the index lacks bytes of the file at offset " +
                                                  std::to_string(offset) + " that planning reads");
    }
    const Stretch& stretch = *std::prev(after);
    std::memcpy(data, stretch.bytes.data() + (offset - stretch.offset), length);
    return {};
  }

 private:
  uint64_t size_;
  // Held by reference, so the vector must outlive this source and stay unchanged.
  const std::vector<Stretch>& stretches_;
};

// Reads fields off an index; running past its end is a truncation.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - at_; }
  size_t at() const { return at_; }
  bool Take(size_t length, const uint8_t** bytes) {
    // Compared with what is left rather than by adding to at_, so a huge length cannot wrap. A
    // refused Take leaves the position where it was.
    if (length > left()) return false;
    *bytes = data_ + at_;
    at_ += length;
    return true;
  }
  bool Take32(uint32_t* value) {
    const uint8_t* bytes = nullptr;
    if (!Take(4, &bytes)) return false;
    *value = Le32(bytes);
    return true;
  }
  bool Take64(uint64_t* value) {
    const uint8_t* bytes = nullptr;
    if (!Take(8, &bytes)) return false;
    *value = Le64(bytes);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

Status Truncated() {
  return Status(ErrorCode::kIndexTruncated, "the index ends before what it says it holds");
}

Status Damaged(const std::string& what) {
  return Status(ErrorCode::kIndexDamaged, "damaged index: " + what);
}

// Serving refuses a file any ID would be refused for; so does an index.
Status CheckServable(const ParsedFile& parsed) {
  Plan probe;
  // An empty ID stands in for any ID: the plan is thrown away and just the status counts.
  return PlanSet(parsed, "", &probe);
}

// The fields go out in the order ReadIndex takes them: magic, version, flags, file size, file
// digest, kept sum, stretch count, then offset, length and bytes per stretch. A change here needs
// the same change there and a new format version.
Bytes Encode(const FileIndex& index, const std::vector<Stretch>& stretches) {
  Bytes out(kMagic, kMagic + sizeof kMagic);
  AppendLe32(&out, kIndexFormatVersion);
  AppendLe32(&out, 0);
  AppendLe64(&out, index.parsed.size);
  out.insert(out.end(), index.sha256.begin(), index.sha256.end());
  // Zero marks a file that needs no sum, and ReadIndex refuses another value for such a file.
  AppendLe32(&out, internal::NeedsKeptSum(index.parsed) ? index.parsed.certificate->kept_sum : 0);
  AppendLe32(&out, static_cast<uint32_t>(stretches.size()));
  for (const Stretch& stretch : stretches) {
    AppendLe64(&out, stretch.offset);
    AppendLe32(&out, static_cast<uint32_t>(stretch.bytes.size()));
    out.insert(out.end(), stretch.bytes.begin(), stretch.bytes.end());
  }
  // Covers all that was appended above, so a new field has to go in before this point.
  Sha256 sha;
  sha.Add(out.data(), out.size());
  const Sha256Digest digest = sha.Finish();
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// The stretches as stored: in order, apart, inside the file, and no more
// than the parse can read.
Status ReadStretches(Cursor& cursor, uint64_t file_size, std::vector<Stretch>* stretches) {
  uint32_t count = 0;
  if (!cursor.Take32(&count)) return Truncated();
  if (count > kMaxStretches) return Damaged("too many stretches");
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Stretch stretch;
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!cursor.Take64(&stretch.offset) || !cursor.Take32(&length)) return Truncated();
    // Summed in 64 bits, where 65536 lengths of 32 bits cannot overflow, and checked before this
    // stretch's bytes are copied.
    total += length;
    if (length == 0 || total > kMaxStretchBytes) return Damaged("a stretch of a wrong length");
    // The offset is tested first so that the subtraction after it cannot wrap.
    if (stretch.offset > file_size || length > file_size - stretch.offset) {
      return Damaged("a stretch past the end of the file");
    }
    // Touching stretches are refused too, since Stretches() would have written them as one.
    if (!stretches->empty() && stretch.offset <= stretches->back().end()) {
      return Damaged("stretches out of order or overlapping");
    }
    if (!cursor.Take(length, &bytes)) return Truncated();
    stretch.bytes.assign(bytes, bytes + length);
    stretches->push_back(std::move(stretch));
  }
  return {};
}

bool SameStretches(const std::vector<Stretch>& a, const std::vector<Stretch>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Stretch& x, const Stretch& y) {
    return x.offset == y.offset && x.bytes == y.bytes;
  });
}

}  // namespace

Status MakeIndex(const ByteSource& source, FileIndex* index, Bytes* encoded) {
  *index = FileIndex{};
  const DigestingSource digesting(source);
  const RecordingSource recording(digesting);
  AFFILIATE_RETURN_IF_ERROR(internal::ParseLayout(recording, &index->parsed));
  if (internal::NeedsKeptSum(index->parsed)) {
    // Reads through digesting and not recording: the kept part counts towards the file digest, but
    // its bytes stay out of the index, which holds just their sum.
    AFFILIATE_RETURN_IF_ERROR(internal::SumKeptPart(digesting, &index->parsed));
  }
  AFFILIATE_RETURN_IF_ERROR(CheckServable(index->parsed));
  // Comes after the check, so a file that is refused is not read to its end for the digest.
  AFFILIATE_RETURN_IF_ERROR(digesting.Finish(&index->sha256));
  *encoded = Encode(*index, recording.Stretches());
  return {};
}

// Works on a local FileIndex and hands it over at the very end, so a failure leaves the caller's
// index empty rather than half filled.
Status ReadIndex(const uint8_t* data, size_t size, FileIndex* index) {
  *index = FileIndex{};
  Cursor cursor(data, size);
  const uint8_t* magic = nullptr;
  if (!cursor.Take(sizeof kMagic, &magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
    return Status(ErrorCode::kNotAnIndex, "not a file index (no index magic)");
  }
  uint32_t version = 0;
  if (!cursor.Take32(&version)) return Truncated();
  // Checked before the other fields because their layout depends on the version.
  if (version != kIndexFormatVersion) {
    return Status(ErrorCode::kIndexVersion, "an index of format version " +
                                                std::to_string(version) + "; this build reads " +
                                                std::to_string(kIndexFormatVersion));
  }
  uint32_t flags = 0;
  uint64_t file_size = 0;
  const uint8_t* sha256 = nullptr;
  uint32_t kept_sum = 0;
  if (!cursor.Take32(&flags) || !cursor.Take64(&file_size) ||
      !cursor.Take(index->sha256.size(), &sha256) || !cursor.Take32(&kept_sum)) {
    return Truncated();
  }
  std::vector<Stretch> stretches;
  AFFILIATE_RETURN_IF_ERROR(ReadStretches(cursor, file_size, &stretches));
  // Must be taken before the digest is, as it marks how many bytes the digest covers.
  const size_t content_length = cursor.at();
  const uint8_t* digest = nullptr;
  if (!cursor.Take(kDigestLength, &digest)) return Truncated();
  if (cursor.left() != 0) return Damaged("bytes after its end");
  Sha256 sha;
  sha.Add(data, content_length);
  const Sha256Digest computed = sha.Finish();
  if (std::memcmp(computed.data(), digest, kDigestLength) != 0) {
    return Damaged("its bytes do not match its digest");
  }
  // Judged after the digest, so a flag altered by damage is reported as a digest mismatch.
  if (flags != 0) return Damaged("unknown flags");

  // The parse again, over the stored bytes alone: it must read exactly them.
  const StretchSource stored(file_size, stretches);
  const RecordingSource recording(stored);
  FileIndex read;
  // The file's digest is copied as stored; it cannot be computed here, because the index holds
  // just parts of the file.
  std::copy(sha256, sha256 + read.sha256.size(), read.sha256.begin());
  AFFILIATE_RETURN_IF_ERROR(internal::ParseLayout(recording, &read.parsed));
  // Catches surplus bytes; missing ones have already made the parse fail in StretchSource.
  if (!SameStretches(recording.Stretches(), stretches)) {
    return Damaged("it holds bytes the parse does not read");
  }
  if (internal::NeedsKeptSum(read.parsed)) {
    // The sum has 16 bits, and the cast below would silently drop higher ones.
    if (kept_sum > 0xFFFF) return Damaged("a checksum sum out of range");
    read.parsed.certificate->kept_sum = static_cast<uint16_t>(kept_sum);
    // Does the part of SumKeptPart that follows its read of the file, starting from the stored
    // sum.
    internal::FinishChecksum(&read.parsed);
  } else if (kept_sum != 0) {
    return Damaged("a checksum sum for a file that needs none");
  }
  // The cause is kept in the message, but the caller sees kIndexDamaged, not the code PlanSet
  // gave.
  const Status servable = CheckServable(read.parsed);
  if (!servable.ok())
    return Damaged("an index of a file that cannot be stamped: " + servable.message());
  *index = std::move(read);
  return {};
}

}  // namespace affiliate::stamping
