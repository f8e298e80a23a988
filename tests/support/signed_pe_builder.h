// Small PE images and PKCS#7 signatures built in memory, so that each test
// shows the one field it breaks. The signatures have the shape of real
// Authenticode ones (ContentInfo, SignedData, SignerInfo) with dummy content.
#ifndef TESTS_SUPPORT_SIGNED_PE_BUILDER_H_
#define TESTS_SUPPORT_SIGNED_PE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace affiliate::testing {

using Bytes = std::vector<uint8_t>;

Bytes DerElement(uint8_t tag, const Bytes& content);

// A ContentInfo with SignedData and one SignerInfo whose encrypted digest
// has `digest_length` bytes, with `unauthenticated` (already encoded
// attributes) as its unauthenticated attributes when not empty, or when
// `empty_set` asks for the (invalid) empty set.
Bytes MakeSignature(size_t digest_length, const Bytes& unauthenticated = {},
                    bool empty_set = false);

// The same, but with one length, the SignerInfo version's, in the long form
// (0x81 0x01) where DER wants the short one: wrong for that reason alone.
Bytes MakeSignatureWithLongFormLength(size_t digest_length);

// A signature whose SignerInfo has no authenticated attributes and only the
// first `fields` of its version, issuer and serial, digest algorithm, digest
// encryption algorithm and encrypted digest: five make it whole.
Bytes MakeSignatureWithSignerFields(size_t fields);

// An unauthenticated attribute with some OID and an opaque value, standing
// in for a timestamp's countersignature.
Bytes MakeOtherAttribute(size_t value_length);

// An attribute with the OID the stamp uses and one value of `value_tag`
// holding `value`, as another tool might write it.
Bytes MakeBlobAttribute(uint8_t value_tag, const Bytes& value);

// Field offsets of the images MakePe builds.
constexpr uint32_t kPeOffset = 0x80;
constexpr uint32_t kChecksumOffset = kPeOffset + 24 + 64;
constexpr uint32_t kPe32CertificateEntryOffset = kPeOffset + 24 + 96 + 4 * 8;
constexpr uint32_t kImageLength = 0x400;

// A PE32 image of kImageLength bytes with 16 data directories; with a
// non-empty signature, its certificate table follows at kImageLength: one
// WIN_CERTIFICATE, padded with zeros to 8 bytes. `checksum` is stored as is.
Bytes MakePe(const Bytes& signature, uint32_t checksum = 0);

void PutLe32(Bytes& bytes, size_t offset, uint32_t value);
uint32_t GetLe32(const Bytes& bytes, size_t offset);

}  // namespace affiliate::testing

#endif  // TESTS_SUPPORT_SIGNED_PE_BUILDER_H_
