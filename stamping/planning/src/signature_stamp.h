// The stamp inside an Authenticode signature. Bytes appended after a
// signature fall outside it, and bytes in the certificate table's padding
// fail the strict padding check, so the stamp becomes the tail of the last
// unauthenticated attribute of the last SignerInfo: still the file's last
// bytes, yet inside the PKCS#7 structure, which no signature covers.
#ifndef STAMPING_PLANNING_SRC_SIGNATURE_STAMP_H_
#define STAMPING_PLANNING_SRC_SIGNATURE_STAMP_H_

#include <cstddef>
#include <cstdint>

#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping::internal {

// The length of the DER element at the start of `blob`: the PKCS#7
// ContentInfo, without the zero padding that follows it in the table.
Status SignatureLength(const Bytes& blob, size_t* length);

// `pkcs7` is exactly one ContentInfo holding SignedData. Gives the same
// signature with `stamp` as the last bytes of a stamp attribute appended to
// the last SignerInfo's unauthenticated attributes (replacing an earlier
// stamp attribute, whose stamp goes to `replaced`), padded inside the
// attribute so that the result's length is a multiple of 8.
Status StampSignature(const Bytes& pkcs7, const Bytes& stamp, Bytes* stamped, Bytes* replaced);

// Removes the stamp attribute, and the unauthenticated attributes with it
// when it was the only one. `removed` gets the stamp; empty when there was
// none, and then `cleared` is `pkcs7` unchanged.
Status ClearSignature(const Bytes& pkcs7, Bytes* cleared, Bytes* removed);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_PLANNING_SRC_SIGNATURE_STAMP_H_
