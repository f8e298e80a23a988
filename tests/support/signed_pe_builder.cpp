/*
 * Builds DER structures from the inside out: every element is encoded first and then becomes
 * content of the one around it, so the lengths always come from real bytes. The public signature
 * makers vary one shared builder, and ready-made attributes go in as its unauthenticated content.
 * The resulting bytes can then be handed to the image builder, which places them behind fixed
 * headers as a certificate table.
 */
#include "tests/support/signed_pe_builder.h"

namespace affiliate::testing {

namespace {

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Oid(const Bytes& content) { return DerElement(0x06, content); }

}  // namespace

// Picks the shortest length form, as DER demands: 5 bytes of content give the single length byte
// 0x05, 200 give 0x81 0xC8, and 300 give 0x82 0x01 0x2C. Three length bytes are the most it
// writes, so content must stay below 0x1000000 bytes.
Bytes DerElement(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t length = content.size();
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else if (length < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(length)});
  } else if (length < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  } else {
    out.insert(out.end(), {0x83, static_cast<uint8_t>(length >> 16),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

namespace {

// `signer_fields`: 6 for all of them, fewer for a SignerInfo without
// authenticated attributes and only that many of the other fields.
Bytes BuildSignature(size_t digest_length, const Bytes& unauthenticated, bool empty_set,
                     const Bytes& signer_version, size_t signer_fields = 6) {
  const Bytes sha256 =
      DerElement(0x30, Oid({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}));
  const Bytes version = DerElement(0x02, {0x01});
  std::vector<Bytes> fields = {
      signer_version,
      DerElement(0x30, DerElement(0x30, Bytes(20, 'I'))),  // issuer and serial
      sha256,
      DerElement(0xA0, DerElement(0x30, Bytes(30, 'A'))),  // authenticated attributes
      DerElement(0x30, Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01})),
      DerElement(0x04, Bytes(digest_length, 0xE5)),
  };
  // The authenticated attributes go first, so that the count applies to the five remaining fields:
  // 3 then keeps version, issuer and serial, and digest algorithm. Cutting first would count the
  // attributes as one of them.
  if (signer_fields < fields.size()) {
    fields.erase(fields.begin() + 3);
    fields.resize(signer_fields);
  }
  Bytes signer_info;
  for (const Bytes& field : fields)
    signer_info.insert(signer_info.end(), field.begin(), field.end());
  // Without attributes the whole 0xA1 element is left out; with `empty_set` it is written as 0xA1
  // 0x00.
  if (!unauthenticated.empty() || empty_set) {
    signer_info = Join({signer_info, DerElement(0xA1, unauthenticated)});
  }
  const Bytes signed_data = DerElement(
      0x30,
      Join({version, DerElement(0x31, sha256),
            DerElement(0x30, Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04})),
            DerElement(0xA0, Bytes(40, 'C')),  // certificates, opaque here
            DerElement(0x31, DerElement(0x30, signer_info))}));
  return DerElement(0x30, Join({Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
                                DerElement(0xA0, signed_data)}));
}

}  // namespace

Bytes MakeSignature(size_t digest_length, const Bytes& unauthenticated, bool empty_set) {
  return BuildSignature(digest_length, unauthenticated, empty_set, DerElement(0x02, {0x01}));
}

Bytes MakeSignatureWithSignerFields(size_t fields) {
  return BuildSignature(256, {}, false, DerElement(0x02, {0x01}), fields);
}

Bytes MakeSignatureWithLongFormLength(size_t digest_length) {
  // The version is spelled out byte by byte because DerElement would choose the short form. The
  // lengths around it are computed from these four bytes, so they still agree.
  return BuildSignature(digest_length, {}, false, {0x02, 0x81, 0x01, 0x01});
}

Bytes MakeBlobAttribute(uint8_t value_tag, const Bytes& value) {
  return DerElement(0x30,
                    Join({Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xCF, 0x29, 0x01, 0x02, 0x01}),
                          DerElement(0x31, DerElement(value_tag, value))}));
}

Bytes MakeOtherAttribute(size_t value_length) {
  return DerElement(0x30, Join({Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01}),
                                DerElement(0x31, DerElement(0x30, Bytes(value_length, 'T')))}));
}

// Overwrites four bytes in place, lowest first, so 0x400 is stored as 00 04 00 00. The vector must
// already reach `offset` + 4; it is not grown.
void PutLe32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const Bytes& bytes, size_t offset) {
  // Each byte is widened before the shift, since a plain uint8_t would be promoted to a signed int
  // and a top byte of 0x80 or more would not fit it.
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

Bytes MakePe(const Bytes& signature, uint32_t checksum) {
  Bytes image(kImageLength, 0);
  image[0] = 'M';
  image[1] = 'Z';
  PutLe32(image, 0x3C, kPeOffset);
  image[kPeOffset] = 'P';
  image[kPeOffset + 1] = 'E';
  const uint32_t file_header = kPeOffset + 4;
  image[file_header] = 0x4C;  // i386
  image[file_header + 1] = 0x01;
  // 224 fits in the low byte of this 16-bit field; the high byte is already zero.
  image[file_header + 16] = 96 + 16 * 8;  // SizeOfOptionalHeader
  const uint32_t optional = file_header + 20;
  image[optional] = 0x0B;  // PE32
  image[optional + 1] = 0x01;
  PutLe32(image, kChecksumOffset, checksum);
  PutLe32(image, optional + 92, 16);  // NumberOfRvaAndSizes
  // An unsigned image ends here, with its certificate entry still all zeros.
  if (signature.empty()) return image;

  // The outer remainder turns 8 into 0 for sizes that are already aligned. A signature of 13 bytes
  // gets 3 bytes of padding and an entry length of 8 + 13 + 3 = 24.
  const size_t padding = (8 - signature.size() % 8) % 8;
  const auto entry_length = static_cast<uint32_t>(8 + signature.size() + padding);
  // Unlike the other data directories, this one holds a file offset rather than a virtual address.
  // The table starts right where the image built so far ends.
  PutLe32(image, kPe32CertificateEntryOffset, kImageLength);
  PutLe32(image, kPe32CertificateEntryOffset + 4, entry_length);
  Bytes header(8, 0);
  PutLe32(header, 0, entry_length);
  header[5] = 0x02;  // revision 2.0
  header[6] = 0x02;  // PKCS_SIGNED_DATA
  image.insert(image.end(), header.begin(), header.end());
  image.insert(image.end(), signature.begin(), signature.end());
  image.insert(image.end(), padding, 0);
  return image;
}

}  // namespace affiliate::testing
