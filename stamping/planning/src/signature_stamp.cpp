#include "stamping/planning/src/signature_stamp.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "affiliate/stamp/stamp_tail.h"
#include "stamping/planning/src/der.h"
#include "stamping/planning/src/return_if_error.h"

namespace affiliate::stamping::internal {

namespace {

// 1.2.840.113549.1.7.2, PKCS#7 signedData.
const Bytes kSignedDataOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// 1.3.6.1.4.1.42921.1.2.1, an unauthenticated data blob.
const Bytes kBlobAttributeOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xCF, 0x29, 0x01, 0x02, 0x01};

constexpr uint8_t kUnauthenticatedAttributes = der::ContextConstructed(1);
// The blob attribute holds a UTF8String, as verifiers that show it expect.
constexpr uint8_t kStampValueTag = 0x0C;

// The path from the ContentInfo down to the last SignerInfo. Each element is
// the last child of the one before, so they all end where the signature ends
// and a change at the end of the innermost one only moves their lengths.
struct SignerPath {
  std::vector<der::Element> chain;  // ContentInfo, [0], SignedData, SignerInfos, SignerInfo
  std::optional<der::Element> unauthenticated;
  std::vector<der::Element> attributes;
};

Status Malformed(const char* what) {
  return Status(ErrorCode::kBadDer,
                std::string("the signature is not the DER PKCS#7 SignedData expected: ") + what);
}

// The last child of `parent`, which must have tag `tag`.
bool LastChild(const Bytes& data, const der::Element& parent, uint8_t tag, der::Element* child) {
  std::vector<der::Element> children;
  if (!der::ReadChildren(data, parent, &children) || children.empty()) return false;
  *child = children.back();
  return child->tag == tag;
}

Status LocateLastSigner(const Bytes& pkcs7, SignerPath* path) {
  der::Element content_info;
  if (!der::ReadElement(pkcs7, 0, pkcs7.size(), &content_info) ||
      content_info.tag != der::kSequence || content_info.end() != pkcs7.size()) {
    return Malformed("no ContentInfo");
  }
  std::vector<der::Element> children;
  if (!der::ReadChildren(pkcs7, content_info, &children) || children.size() != 2 ||
      !der::IsObjectIdentifier(pkcs7, children[0], kSignedDataOid) ||
      children[1].tag != der::ContextConstructed(0)) {
    return Malformed("the ContentInfo is not signedData");
  }
  der::Element explicit_content = children[1];
  der::Element signed_data;
  der::Element signer_infos;
  der::Element signer_info;
  if (!LastChild(pkcs7, explicit_content, der::kSequence, &signed_data)) {
    return Malformed("no SignedData");
  }
  if (!LastChild(pkcs7, signed_data, der::kSet, &signer_infos)) {
    return Malformed("SignedData does not end in its SignerInfos");
  }
  if (!LastChild(pkcs7, signer_infos, der::kSequence, &signer_info)) {
    return Malformed("no SignerInfo");
  }
  path->chain = {content_info, explicit_content, signed_data, signer_infos, signer_info};

  if (!der::ReadChildren(pkcs7, signer_info, &children) || children.size() < 5) {
    return Malformed("the SignerInfo is incomplete");
  }
  path->unauthenticated.reset();
  path->attributes.clear();
  if (children.back().tag == kUnauthenticatedAttributes) {
    path->unauthenticated = children.back();
    // An empty set is not valid, and clear could not tell it from none.
    if (!der::ReadChildren(pkcs7, children.back(), &path->attributes) || path->attributes.empty()) {
      return Malformed("unreadable or empty unauthenticated attributes");
    }
  }
  return {};
}

// The stamp kept in `attribute` when it is a stamp attribute: our blob OID
// and one OCTET STRING of zero padding followed by a well-formed stamp.
std::optional<Bytes> StampOfAttribute(const Bytes& pkcs7, const der::Element& attribute) {
  std::vector<der::Element> parts;
  if (attribute.tag != der::kSequence || !der::ReadChildren(pkcs7, attribute, &parts) ||
      parts.size() != 2 || !der::IsObjectIdentifier(pkcs7, parts[0], kBlobAttributeOid) ||
      parts[1].tag != der::kSet) {
    return std::nullopt;
  }
  std::vector<der::Element> values;
  if (!der::ReadChildren(pkcs7, parts[1], &values) || values.size() != 1 ||
      values[0].tag != kStampValueTag) {
    return std::nullopt;
  }
  const uint8_t* content = pkcs7.data() + values[0].content_offset();
  const size_t length = values[0].content_length;
  const size_t tail_length = std::min(length, stamp::kMaxStampLength);
  const size_t stamp_length =
      stamp::WellFormedStampLength(content + length - tail_length, tail_length);
  if (stamp_length == 0) return std::nullopt;
  const uint8_t* stamp_start = content + length - stamp_length;
  if (!std::all_of(content, stamp_start, [](uint8_t byte) { return byte == 0; })) {
    return std::nullopt;
  }
  return Bytes(stamp_start, content + length);
}

Bytes Concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* part : parts) out.insert(out.end(), part->begin(), part->end());
  return out;
}

Bytes Wrap(uint8_t tag, const Bytes& content) {
  const Bytes header = der::EncodeHeader(tag, content.size());
  return Concat({&header, &content});
}

Bytes StampAttribute(const Bytes& stamp, size_t padding) {
  Bytes value(padding, 0);
  value.insert(value.end(), stamp.begin(), stamp.end());
  const Bytes oid = Wrap(der::kObjectIdentifier, kBlobAttributeOid);
  const Bytes set = Wrap(der::kSet, Wrap(kStampValueTag, value));
  return Wrap(der::kSequence, Concat({&oid, &set}));
}

// The signature with the last SignerInfo's unauthenticated attributes
// replaced by `attributes` (dropped when empty), every enclosing length
// re-encoded.
Bytes Rebuild(const Bytes& pkcs7, const SignerPath& path, const Bytes& attributes) {
  const der::Element& signer_info = path.chain.back();
  const size_t kept_end = path.unauthenticated ? path.unauthenticated->offset : signer_info.end();
  Bytes content(pkcs7.begin() + static_cast<long>(signer_info.content_offset()),
                pkcs7.begin() + static_cast<long>(kept_end));
  if (!attributes.empty()) {
    const Bytes wrapped = Wrap(kUnauthenticatedAttributes, attributes);
    content.insert(content.end(), wrapped.begin(), wrapped.end());
  }
  Bytes element = Wrap(signer_info.tag, content);
  for (size_t level = path.chain.size() - 1; level-- > 0;) {
    const der::Element& parent = path.chain[level];
    const der::Element& child = path.chain[level + 1];
    Bytes parent_content(pkcs7.begin() + static_cast<long>(parent.content_offset()),
                         pkcs7.begin() + static_cast<long>(child.offset));
    parent_content.insert(parent_content.end(), element.begin(), element.end());
    element = Wrap(parent.tag, parent_content);
  }
  return element;
}

// The attributes without a trailing stamp attribute, whose stamp goes to
// `removed`.
Bytes AttributesWithoutStamp(const Bytes& pkcs7, const SignerPath& path, Bytes* removed) {
  removed->clear();
  if (!path.unauthenticated) return {};
  size_t end = path.unauthenticated->end();
  if (!path.attributes.empty()) {
    if (auto stamp = StampOfAttribute(pkcs7, path.attributes.back())) {
      *removed = *stamp;
      end = path.attributes.back().offset;
    }
  }
  return Bytes(pkcs7.begin() + static_cast<long>(path.unauthenticated->content_offset()),
               pkcs7.begin() + static_cast<long>(end));
}

}  // namespace

Status SignatureLength(const Bytes& blob, size_t* length) {
  der::Element content_info;
  if (!der::ReadElement(blob, 0, blob.size(), &content_info) ||
      content_info.tag != der::kSequence) {
    return Malformed("no ContentInfo at the start of the certificate");
  }
  *length = content_info.end();
  return {};
}

Status StampSignature(const Bytes& pkcs7, const Bytes& stamp, Bytes* stamped, Bytes* replaced) {
  SignerPath path;
  AFFILIATE_RETURN_IF_ERROR(LocateLastSigner(pkcs7, &path));
  const Bytes kept = AttributesWithoutStamp(pkcs7, path, replaced);
  // A byte more of padding grows the whole by one byte, except where a
  // length field gains an octet; 16 tries always meet a multiple of 8.
  for (size_t padding = 0; padding < 16; ++padding) {
    const Bytes attribute = StampAttribute(stamp, padding);
    Bytes candidate = Rebuild(pkcs7, path, Concat({&kept, &attribute}));
    if (candidate.size() % 8 == 0) {
      *stamped = std::move(candidate);
      return {};
    }
  }
  return Status(ErrorCode::kBadDer, "cannot size the stamp attribute to a multiple of 8 bytes");
}

Status ClearSignature(const Bytes& pkcs7, Bytes* cleared, Bytes* removed) {
  SignerPath path;
  AFFILIATE_RETURN_IF_ERROR(LocateLastSigner(pkcs7, &path));
  const Bytes kept = AttributesWithoutStamp(pkcs7, path, removed);
  *cleared = removed->empty() ? pkcs7 : Rebuild(pkcs7, path, kept);
  return {};
}

}  // namespace affiliate::stamping::internal
