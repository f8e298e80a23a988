/*
 * Walks tag-length-value elements in place: ReadElement checks one header and the extent of its
 * content, and hands back offsets into the caller's buffer rather than copies. ReadChildren
 * repeats that across a parent, with the parent's end as the limit, so no child reaches past it.
 * EncodeHeader goes the other way, from a length to header bytes.
 */
#include "stamping/planning/src/der.h"

#include <algorithm>

namespace affiliate::stamping::internal::der {

namespace {

// Four length octets cover any signature a PE file can hold.
constexpr size_t kMaxLengthOctets = 4;

}  // namespace

bool ReadElement(const Bytes& data, size_t offset, size_t limit, Element* element) {
  limit = std::min(limit, data.size());
  // The offset is compared first because the unsigned subtraction would wrap if it lay past the
  // limit.
  if (offset >= limit || limit - offset < 2) return false;
  const uint8_t tag = data[offset];
  if ((tag & 0x1F) == 0x1F) return false;  // multi-byte tags never occur here
  const uint8_t first = data[offset + 1];
  size_t header_length = 2;
  size_t content_length = first;
  if ((first & 0x80) != 0) {
    const size_t octets = first & 0x7F;
    if (octets == 0 || octets > kMaxLengthOctets || limit - offset - 2 < octets) return false;
    content_length = 0;
    // Big-endian: the octets 82 01 2C give 1 * 256 + 0x2C = 300, with a header of 4 bytes.
    for (size_t i = 0; i < octets; ++i)
      content_length = (content_length << 8) | data[offset + 2 + i];
    // Minimal: no leading zero octet and no long form for short lengths.
    if (data[offset + 2] == 0 || content_length < 0x80) return false;
    header_length += octets;
  }
  if (content_length > limit - offset - header_length) return false;
  *element = Element{tag, offset, header_length, content_length};
  return true;
}

bool ReadChildren(const Bytes& data, const Element& parent, std::vector<Element>* children) {
  if ((parent.tag & 0x20) == 0) return false;
  children->clear();
  size_t offset = parent.content_offset();
  while (offset < parent.end()) {
    Element child;
    // An accepted element has at least two header bytes, so the offset grows each round and the
    // loop ends.
    if (!ReadElement(data, offset, parent.end(), &child)) return false;
    children->push_back(child);
    offset = child.end();
  }
  return true;
}

Bytes EncodeHeader(uint8_t tag, size_t content_length) {
  Bytes header{tag};
  if (content_length < 0x80) {
    header.push_back(static_cast<uint8_t>(content_length));
    return header;
  }
  Bytes octets;
  // Low byte first, each put before the last: 300 gives 2C, then 01 2C.
  for (size_t rest = content_length; rest != 0; rest >>= 8) {
    octets.insert(octets.begin(), static_cast<uint8_t>(rest & 0xFF));
  }
  header.push_back(static_cast<uint8_t>(0x80 | octets.size()));
  header.insert(header.end(), octets.begin(), octets.end());
  return header;
}

bool IsObjectIdentifier(const Bytes& data, const Element& element, const Bytes& oid) {
  return element.tag == kObjectIdentifier && element.content_length == oid.size() &&
         std::equal(oid.begin(), oid.end(),
                    data.begin() + static_cast<long>(element.content_offset()));
}

}  // namespace affiliate::stamping::internal::der
