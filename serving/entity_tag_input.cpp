/*
 * Serialises a stamping plan into the bytes to be hashed, and formats the digest as a quoted tag.
 * Hosts must build identical input to agree on a tag, so field order, patch order and number
 * encoding all count.
 */
#include "serving/entity_tag_input.h"

namespace affiliate::serve {

namespace {

constexpr size_t kTagBytes = 16;

void AddNumber(stamping::Bytes* input, uint64_t value) {
  // Eight bytes, lowest first, whatever the machine's byte order or the width of size_t.
  for (size_t i = 0; i < 8; ++i) input->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

stamping::Bytes EntityTagInput(const stamping::Sha256Digest& original, const stamping::Plan& plan) {
  stamping::Bytes input(original.begin(), original.end());
  AddNumber(&input, plan.new_size);
  AddNumber(&input, plan.keep);
  for (const stamping::Patch& patch : plan.patches) {
    AddNumber(&input, patch.offset);
    AddNumber(&input, patch.bytes.size());
    input.insert(input.end(), patch.bytes.begin(), patch.bytes.end());
  }
  input.insert(input.end(), plan.tail.begin(), plan.tail.end());
  return input;
}

std::string EntityTagFromDigest(const stamping::Sha256Digest& digest_of_input) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string tag = "\"";
  // 16 bytes give 32 hex digits, 34 characters with the quotes.
  for (size_t i = 0; i < kTagBytes; ++i) {
    tag += kDigits[digest_of_input[i] >> 4];
    tag += kDigits[digest_of_input[i] & 0xF];
  }
  return tag + "\"";
}

}  // namespace affiliate::serve
