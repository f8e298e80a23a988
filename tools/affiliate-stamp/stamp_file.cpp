#include "tools/affiliate-stamp/stamp_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "affiliate/stamp/stamp_tail.h"
#include "tools/affiliate-stamp/pe_checksum.h"
#include "tools/affiliate-stamp/pe_image.h"
#include "tools/affiliate-stamp/signature_stamp.h"

namespace affiliate::stamp_tool {

namespace {

// No real signature comes near this; a larger "certificate" is a damaged file.
constexpr uint32_t kMaxCertificateLength = 64 * 1024 * 1024;
constexpr size_t kChecksumChunk = 1 << 20;

struct Patch {
  uint64_t offset;
  Bytes bytes;
};

// An edit of a file: keep its first `keep` bytes, put `tail` in place of the
// `old_tail` that follows them up to the end, and overwrite the header fields
// in `patches`.
struct TailEdit {
  uint64_t keep = 0;
  Bytes old_tail;
  Bytes tail;
  std::vector<Patch> patches;
};

std::string Hex32(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Bytes Le32Bytes(uint32_t value) {
  Bytes bytes(4);
  PutLe32(bytes.data(), value);
  return bytes;
}

Status ReadTail(const RandomAccessFile& file, uint64_t size, Bytes* tail) {
  tail->resize(static_cast<size_t>(std::min<uint64_t>(size, stamp::kMaxStampLength)));
  return file.ReadAt(size - tail->size(), tail->data(), tail->size());
}

Status ReadHead(const RandomAccessFile& file, uint64_t size, Bytes* head) {
  head->resize(static_cast<size_t>(std::min<uint64_t>(size, kPeHeadLength)));
  return file.ReadAt(0, head->data(), head->size());
}

// Writes the edit. Should any write fail, the saved bytes go back and the
// file is as it was.
Status ApplyEdit(RandomAccessFile& file, const TailEdit& edit) {
  std::vector<Patch> old_patches;
  for (const Patch& patch : edit.patches) {
    Patch old{patch.offset, Bytes(patch.bytes.size())};
    AFFILIATE_RETURN_IF_ERROR(file.ReadAt(old.offset, old.bytes.data(), old.bytes.size()));
    old_patches.push_back(old);
  }

  Status status = file.WriteAt(edit.keep, edit.tail.data(), edit.tail.size());
  if (status.ok()) status = file.Truncate(edit.keep + edit.tail.size());
  for (const Patch& patch : edit.patches) {
    if (status.ok()) status = file.WriteAt(patch.offset, patch.bytes.data(), patch.bytes.size());
  }
  if (status.ok()) status = file.Sync();
  if (status.ok()) return {};

  static_cast<void>(file.WriteAt(edit.keep, edit.old_tail.data(), edit.old_tail.size()));
  static_cast<void>(file.Truncate(edit.keep + edit.old_tail.size()));
  for (const Patch& old : old_patches) {
    static_cast<void>(file.WriteAt(old.offset, old.bytes.data(), old.bytes.size()));
  }
  return status;
}

// Puts `bytes`, meant for file offset `field_offset`, into the part of them
// that falls inside `chunk`, which holds the file from `chunk_start` on.
void Overwrite(Bytes& chunk, uint64_t chunk_start, uint64_t field_offset, const uint8_t* bytes,
               size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint64_t at = field_offset + i;
    if (at >= chunk_start && at - chunk_start < chunk.size()) {
      chunk[static_cast<size_t>(at - chunk_start)] = bytes[i];
    }
  }
}

struct Checksums {
  uint32_t before = 0;  // of the file as it is
  uint32_t after = 0;   // of the file as the edit leaves it
};

// Both checksums in one read of the kept part of the file.
Status ChecksumsOfEdit(const RandomAccessFile& file, const TailEdit& edit, uint32_t checksum_offset,
                       Checksums* checksums) {
  static constexpr uint8_t kZero[4] = {};
  PeChecksum before;
  PeChecksum after;
  Bytes chunk;
  for (uint64_t chunk_start = 0; chunk_start < edit.keep; chunk_start += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChecksumChunk, edit.keep - chunk_start)));
    AFFILIATE_RETURN_IF_ERROR(file.ReadAt(chunk_start, chunk.data(), chunk.size()));
    Overwrite(chunk, chunk_start, checksum_offset, kZero, sizeof kZero);
    before.Add(chunk.data(), chunk.size());
    for (const Patch& patch : edit.patches) {
      Overwrite(chunk, chunk_start, patch.offset, patch.bytes.data(), patch.bytes.size());
    }
    Overwrite(chunk, chunk_start, checksum_offset, kZero, sizeof kZero);
    after.Add(chunk.data(), chunk.size());
  }
  before.Add(edit.old_tail.data(), edit.old_tail.size());
  after.Add(edit.tail.data(), edit.tail.size());
  checksums->before = before.Finish(edit.keep + edit.old_tail.size());
  checksums->after = after.Finish(edit.keep + edit.tail.size());
  return {};
}

Status Inconsistent(const std::string& what) {
  return Status::Error("inconsistent certificate table: " + what + "; refusing to touch it");
}

struct LastCertificate {
  uint64_t offset = 0;
  Bytes entry;  // the WIN_CERTIFICATE as it stands, padding included
  Bytes pkcs7;  // the DER ContentInfo, without padding
};

// Walks the certificate table to its last entry, which must be a PKCS#7
// SignedData followed by nothing but zero padding to the end of the table.
Status ReadLastCertificate(const RandomAccessFile& file, const PeLayout& layout,
                           LastCertificate* last) {
  const uint64_t table_end = uint64_t{layout.table_offset} + layout.table_size;
  uint64_t offset = layout.table_offset;
  uint8_t header[kCertificateHeaderLength];
  uint32_t length = 0;
  for (;;) {
    if (table_end - offset < kCertificateHeaderLength) return Inconsistent("truncated entry");
    AFFILIATE_RETURN_IF_ERROR(file.ReadAt(offset, header, sizeof header));
    length = Le32(header);
    if (length < kCertificateHeaderLength || length > table_end - offset) {
      return Inconsistent("an entry's length does not fit the table");
    }
    const uint64_t next = offset + ((uint64_t{length} + 7) & ~uint64_t{7});
    if (next >= table_end) break;
    offset = next;
  }
  if (Le16(header + 4) != kCertificateRevision2 ||
      Le16(header + 6) != kCertificateTypePkcsSignedData) {
    return Status::Error("the last certificate is not an Authenticode PKCS#7 signature");
  }
  if (length > kMaxCertificateLength) return Inconsistent("a certificate of over 64 MiB");
  // The entry's length covers its padding up to the end of the table, as
  // signing tools write it; that form is the one clear gives back.
  if (offset + length != table_end || length % 8 != 0) {
    return Inconsistent("the last entry's length does not reach the end of the table");
  }
  last->offset = offset;
  last->entry.resize(static_cast<size_t>(table_end - offset));
  AFFILIATE_RETURN_IF_ERROR(file.ReadAt(offset, last->entry.data(), last->entry.size()));
  Bytes blob(last->entry.begin() + kCertificateHeaderLength, last->entry.end());
  size_t signature_length = 0;
  AFFILIATE_RETURN_IF_ERROR(SignatureLength(blob, &signature_length));
  if (!std::all_of(blob.begin() + static_cast<long>(signature_length), blob.end(),
                   [](uint8_t byte) { return byte == 0; }) ||
      blob.size() - signature_length >= 8) {
    return Inconsistent("bytes other than padding follow the signature");
  }
  blob.resize(signature_length);
  last->pkcs7 = std::move(blob);
  return {};
}

// The edit that puts `pkcs7` in place of the last certificate: without
// padding when it is stamped (its length is then a multiple of 8, and the
// stamp stays the file's last bytes), with zero padding to 8 bytes otherwise.
Status CertificateEdit(const RandomAccessFile& file, const PeLayout& layout,
                       const LastCertificate& last, const Bytes& pkcs7, TailEdit* edit) {
  const size_t padding = (8 - pkcs7.size() % 8) % 8;
  const auto entry_length =
      static_cast<uint32_t>(kCertificateHeaderLength + pkcs7.size() + padding);
  edit->keep = last.offset;
  edit->old_tail = last.entry;
  edit->tail.assign(kCertificateHeaderLength, 0);
  PutLe32(edit->tail.data(), entry_length);
  PutLe16(edit->tail.data() + 4, kCertificateRevision2);
  PutLe16(edit->tail.data() + 6, kCertificateTypePkcsSignedData);
  edit->tail.insert(edit->tail.end(), pkcs7.begin(), pkcs7.end());
  edit->tail.insert(edit->tail.end(), padding, 0);
  const auto table_size = static_cast<uint32_t>(last.offset + entry_length - layout.table_offset);
  edit->patches = {{layout.certificate_entry_offset + 4, Le32Bytes(table_size)}};
  // A file without a checksum keeps none. One with a checksum gets it right,
  // and must have had it right: a wrong one could not be given back by clear.
  if (layout.checksum != 0) {
    Checksums checksums;
    AFFILIATE_RETURN_IF_ERROR(ChecksumsOfEdit(file, *edit, layout.checksum_offset, &checksums));
    if (checksums.before != layout.checksum) {
      return Status::Error("inconsistent PE file: its checksum is wrong (stored " +
                           Hex32(layout.checksum) + ", computed " + Hex32(checksums.before) +
                           "); refusing to touch it");
    }
    edit->patches.push_back({layout.checksum_offset, Le32Bytes(checksums.after)});
  }
  return {};
}

Status Inspect(const RandomAccessFile& file, uint64_t* size, PeLayout* layout) {
  AFFILIATE_RETURN_IF_ERROR(file.Size(size));
  Bytes head;
  AFFILIATE_RETURN_IF_ERROR(ReadHead(file, *size, &head));
  return ParsePeHeaders(head, *size, layout);
}

}  // namespace

namespace {

// Replaces the file's stamp with `stamp`, or removes it when `stamp` is
// empty. Removing nothing leaves the file alone.
Status Restamp(RandomAccessFile& file, const Bytes& stamp, StampChange* change) {
  uint64_t size = 0;
  PeLayout layout;
  AFFILIATE_RETURN_IF_ERROR(Inspect(file, &size, &layout));
  *change = StampChange{};
  change->signed_file = layout.is_signed();

  TailEdit edit;
  if (layout.is_signed()) {
    LastCertificate last;
    AFFILIATE_RETURN_IF_ERROR(ReadLastCertificate(file, layout, &last));
    Bytes signature;
    AFFILIATE_RETURN_IF_ERROR(
        stamp.empty() ? ClearSignature(last.pkcs7, &signature, &change->previous_stamp)
                      : StampSignature(last.pkcs7, stamp, &signature, &change->previous_stamp));
    if (stamp.empty() && change->previous_stamp.empty()) return {};
    AFFILIATE_RETURN_IF_ERROR(CertificateEdit(file, layout, last, signature, &edit));
  } else {
    Bytes tail;
    AFFILIATE_RETURN_IF_ERROR(ReadTail(file, size, &tail));
    const size_t old_length = stamp::WellFormedStampLength(tail.data(), tail.size());
    if (stamp.empty() && old_length == 0) return {};
    edit.keep = size - old_length;
    // Headers that the edit rewrote or cut would no longer be the ones read
    // here, and clear could not give the file back.
    if (layout.is_pe && edit.keep < layout.headers_end) {
      return Status::Error("the stamp would overlap the PE headers; refusing to touch it");
    }
    change->previous_stamp.assign(tail.end() - static_cast<long>(old_length), tail.end());
    edit.old_tail = change->previous_stamp;
    edit.tail = stamp;
  }
  AFFILIATE_RETURN_IF_ERROR(ApplyEdit(file, edit));
  change->changed = true;
  return {};
}

}  // namespace

Status SetStamp(RandomAccessFile& file, const std::string& id, StampChange* change) {
  Bytes stamp(stamp::kMaxStampLength);
  stamp.resize(stamp::EncodeStamp(id.data(), id.size(), stamp.data()));
  return Restamp(file, stamp, change);
}

Status ClearStamp(RandomAccessFile& file, StampChange* change) { return Restamp(file, {}, change); }

Status ReadStampOf(const RandomAccessFile& file, StampReading* reading) {
  uint64_t size = 0;
  PeLayout layout;
  *reading = StampReading{};
  AFFILIATE_RETURN_IF_ERROR(file.Size(&size));
  Bytes head;
  AFFILIATE_RETURN_IF_ERROR(ReadHead(file, size, &head));
  // Headers that stamping would refuse still show what the library reads.
  reading->signed_file = ParsePeHeaders(head, size, &layout).ok() && layout.is_signed();
  Bytes tail;
  AFFILIATE_RETURN_IF_ERROR(ReadTail(file, size, &tail));
  // The DLL runs on Windows, whatever system this tool runs on.
  reading->stamped = stamp::IdAsLibraryReadsIt(tail.data(), tail.size(),
                                               stamp::ReadMode::kWindowsText, &reading->id);
  return {};
}

}  // namespace affiliate::stamp_tool
