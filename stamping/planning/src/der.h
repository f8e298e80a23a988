// Just enough DER to walk a PKCS#7 SignedData and rewrite the lengths that
// enclose its end. Every offset is checked against the buffer here, once.
#ifndef STAMPING_PLANNING_SRC_DER_H_
#define STAMPING_PLANNING_SRC_DER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "affiliate/stamping/bytes.h"

namespace affiliate::stamping::internal::der {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kObjectIdentifier = 0x06;
constexpr uint8_t ContextConstructed(uint8_t number) { return static_cast<uint8_t>(0xA0 | number); }

struct Element {
  uint8_t tag = 0;
  size_t offset = 0;  // of the tag byte
  size_t header_length = 0;
  size_t content_length = 0;

  size_t content_offset() const { return offset + header_length; }
  size_t end() const { return offset + header_length + content_length; }
};

// Reads the element at `offset`, which must end at or before `limit`. Only
// DER is accepted: one-byte tags and minimal definite lengths, so that
// re-encoding a header gives back the same bytes.
bool ReadElement(const Bytes& data, size_t offset, size_t limit, Element* element);

// The children of a constructed element, which must fill it exactly.
bool ReadChildren(const Bytes& data, const Element& parent, std::vector<Element>* children);

// The tag and minimal length octets of an element with `content_length` bytes.
Bytes EncodeHeader(uint8_t tag, size_t content_length);

// True when `element` is an OBJECT IDENTIFIER with exactly the content `oid`.
bool IsObjectIdentifier(const Bytes& data, const Element& element, const Bytes& oid);

}  // namespace affiliate::stamping::internal::der

#endif  // STAMPING_PLANNING_SRC_DER_H_
