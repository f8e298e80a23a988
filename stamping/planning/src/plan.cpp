#include "affiliate/stamping/plan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "affiliate/stamp/stamp_tail.h"
#include "affiliate/stamping/id_rules.h"
#include "stamping/planning/src/le.h"
#include "stamping/planning/src/pe_checksum.h"
#include "stamping/planning/src/pe_layout.h"
#include "stamping/planning/src/return_if_error.h"
#include "stamping/planning/src/signature_stamp.h"

namespace affiliate::stamping {

namespace {

using internal::kCertificateHeaderLength;
using internal::kCertificateRevision2;
using internal::kCertificateTypePkcsSignedData;
using internal::kTableSizeFieldOffset;
using internal::PeChecksum;
using internal::PutLe16;
using internal::PutLe32;

Bytes Le32Bytes(uint32_t value) {
  Bytes bytes(4);
  PutLe32(bytes.data(), value);
  return bytes;
}

std::string Hex32(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

// The stamping policy: a file is stamped only where clearing can give it
// back byte for byte and the signature still verifies.
Status CheckStampable(const ParsedFile& parsed) {
  // Most likely one being copied or replaced: its stamp alone would be all
  // a buyer got.
  if (parsed.size == 0) {
    return Status(ErrorCode::kEmptyFile,
                  "it is empty (0 bytes): there is no setup program in it; put the complete "
                  "file in its place first");
  }
  const PeFacts& pe = parsed.pe;
  if (!pe.is_pe) return {};
  if (!pe.inconsistency.empty()) {
    return Status(ErrorCode::kInconsistentHeaders, "inconsistent PE file: " + pe.inconsistency);
  }
  if (pe.is_signed() && pe.table_end() != parsed.size) {
    return Status(ErrorCode::kTableNotAtEnd,
                  "the certificate table does not end the file (" +
                      std::to_string(parsed.size - pe.table_end()) +
                      " bytes follow it, added after it was signed); sign the file again, then "
                      "stamp it");
  }
  if (!parsed.certificate) return {};
  const LastCertificate& last = *parsed.certificate;
  if (!last.problem.ok()) return last.problem;
  if (pe.checksum != 0 && last.computed_checksum != pe.checksum) {
    return Status(ErrorCode::kWrongChecksum,
                  "the file is damaged: its PE checksum is wrong (stored " + Hex32(pe.checksum) +
                      ", computed " + Hex32(last.computed_checksum) +
                      "), so it changed after it was built or signed; use an intact copy");
  }
  return {};
}

// A stamp at the end of a file that has no signature: only a well-formed
// stamp (marker, digit, and that many bytes) is replaced.
Status PlanPlain(const ParsedFile& parsed, const Bytes& stamp, bool clearing, Plan* plan) {
  const size_t old_length = stamp::WellFormedStampLength(parsed.tail.data(), parsed.tail.size());
  plan->keep = parsed.size;
  plan->new_size = parsed.size;
  if (clearing && old_length == 0) return {};
  plan->keep = parsed.size - old_length;
  // Headers that the edit rewrote or cut would no longer be the ones read
  // here, and clear could not give the file back.
  if (parsed.pe.is_pe && plan->keep < parsed.pe.headers_end) {
    return Status(ErrorCode::kStampInHeaders, "the stamp would overlap the PE headers");
  }
  plan->original_tail.assign(parsed.tail.end() - static_cast<long>(old_length), parsed.tail.end());
  plan->previous_stamp = plan->original_tail;
  plan->tail = stamp;
  plan->new_size = plan->keep + plan->tail.size();
  return {};
}

// Puts `pkcs7` in place of the last certificate: without padding when it is
// stamped (its length is then a multiple of 8, and the stamp stays the
// file's last bytes), with zero padding to 8 bytes otherwise.
Status PlanCertificate(const ParsedFile& parsed, const Bytes& pkcs7, Plan* plan) {
  const PeFacts& pe = parsed.pe;
  const LastCertificate& last = *parsed.certificate;
  const size_t padding = (8 - pkcs7.size() % 8) % 8;
  const auto entry_length =
      static_cast<uint32_t>(kCertificateHeaderLength + pkcs7.size() + padding);
  plan->keep = last.offset;
  plan->original_tail = last.entry;
  plan->tail.assign(kCertificateHeaderLength, 0);
  PutLe32(plan->tail.data(), entry_length);
  PutLe16(plan->tail.data() + 4, kCertificateRevision2);
  PutLe16(plan->tail.data() + 6, kCertificateTypePkcsSignedData);
  plan->tail.insert(plan->tail.end(), pkcs7.begin(), pkcs7.end());
  plan->tail.insert(plan->tail.end(), padding, 0);
  plan->new_size = plan->keep + plan->tail.size();

  const uint64_t size_field = pe.certificate_entry_offset + kTableSizeFieldOffset;
  if (plan->new_size - pe.table_offset > UINT32_MAX) {
    return Status(ErrorCode::kInconsistentHeaders,
                  "the certificate table would grow past the 4 GiB its size field can hold");
  }
  const auto table_size = static_cast<uint32_t>(plan->new_size - pe.table_offset);
  plan->patches.push_back({size_field, Le32Bytes(pe.table_size), Le32Bytes(table_size)});
  // A file without a checksum keeps none; one with a checksum gets it right.
  if (pe.checksum != 0) {
    PeChecksum sum(last.kept_sum);
    sum.Add(size_field, plan->patches.back().bytes.data(), 4);
    sum.Add(plan->keep, plan->tail.data(), plan->tail.size());
    plan->patches.push_back(
        {pe.checksum_offset, Le32Bytes(pe.checksum), Le32Bytes(sum.Finish(plan->new_size))});
  }
  std::sort(plan->patches.begin(), plan->patches.end(),
            [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  return {};
}

// Replaces the file's stamp with `stamp`, or removes it when clearing.
Status PlanStamp(const ParsedFile& parsed, const Bytes& stamp, bool clearing, Plan* plan) {
  *plan = Plan{};
  plan->original_size = parsed.size;
  AFFILIATE_RETURN_IF_ERROR(CheckStampable(parsed));
  if (!parsed.certificate) return PlanPlain(parsed, stamp, clearing, plan);

  plan->signed_file = true;
  plan->keep = parsed.size;
  plan->new_size = parsed.size;
  const Bytes& pkcs7 = parsed.certificate->pkcs7;
  Bytes signature;
  AFFILIATE_RETURN_IF_ERROR(
      clearing ? internal::ClearSignature(pkcs7, &signature, &plan->previous_stamp)
               : internal::StampSignature(pkcs7, stamp, &signature, &plan->previous_stamp));
  if (clearing && plan->previous_stamp.empty()) return {};
  return PlanCertificate(parsed, signature, plan);
}

}  // namespace

bool Plan::changes_file() const {
  return new_size != original_size || tail != original_tail ||
         std::any_of(patches.begin(), patches.end(),
                     [](const Patch& patch) { return patch.bytes != patch.original; });
}

Status PlanSet(const ParsedFile& parsed, std::string_view id, Plan* plan) {
  AFFILIATE_RETURN_IF_ERROR(CheckId(id));
  Bytes stamp(stamp::kMaxStampLength);
  stamp.resize(stamp::EncodeStamp(id.data(), id.size(), stamp.data()));
  return PlanStamp(parsed, stamp, false, plan);
}

Status PlanClear(const ParsedFile& parsed, Plan* plan) { return PlanStamp(parsed, {}, true, plan); }

std::vector<Piece> PiecesOf(const Plan& plan, uint64_t begin, uint64_t end) {
  std::vector<Piece> pieces;
  end = std::min(end, plan.new_size);
  // Adds the part of [from, to) that lies in [begin, end); `bytes` holds the
  // result's bytes from `from` on, or is null for the original's.
  const auto add = [&](uint64_t from, uint64_t to, const uint8_t* bytes) {
    const uint64_t low = std::max(from, begin);
    const uint64_t high = std::min(to, end);
    if (low >= high) return;
    pieces.push_back({low, high - low, bytes == nullptr ? nullptr : bytes + (low - from)});
  };
  uint64_t at = 0;
  for (const Patch& patch : plan.patches) {
    add(at, patch.offset, nullptr);
    add(patch.offset, patch.offset + patch.bytes.size(), patch.bytes.data());
    at = patch.offset + patch.bytes.size();
  }
  add(at, plan.keep, nullptr);
  add(plan.keep, plan.new_size, plan.tail.data());
  return pieces;
}

Status ReadResult(const ByteSource& original, const Plan& plan, uint64_t offset, void* data,
                  size_t length) {
  if (offset > plan.new_size || length > plan.new_size - offset) {
    return Status(ErrorCode::kIo, "read past the end of the stamped file");
  }
  auto* out = static_cast<uint8_t*>(data);
  for (const Piece& piece : PiecesOf(plan, offset, offset + length)) {
    uint8_t* to = out + (piece.offset - offset);
    const auto piece_length = static_cast<size_t>(piece.length);
    if (piece.from_original()) {
      AFFILIATE_RETURN_IF_ERROR(original.ReadAt(piece.offset, to, piece_length));
    } else {
      std::memcpy(to, piece.bytes, piece_length);
    }
  }
  return {};
}

}  // namespace affiliate::stamping
