// Strong entity tags derived from content alone: the original file's
// SHA-256 and the edits that stamp it, so that every instance that serves
// the same file gives the same tag for the same ID, whatever its disk.
#ifndef TOOLS_AFFILIATE_SERVE_ENTITY_TAG_H_
#define TOOLS_AFFILIATE_SERVE_ENTITY_TAG_H_

#include <array>
#include <cstdint>
#include <string>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/plan.h"
#include "affiliate/stamping/status.h"

namespace affiliate::serve {

using Digest = std::array<uint8_t, 32>;

// SHA-256 of the source's bytes, read once.
stamping::Status DigestOf(const stamping::ByteSource& source, Digest* digest);

// The quoted tag of the result of `plan` over the file `original` digests:
// it changes whenever a byte of the result does.
std::string EntityTagFor(const Digest& original, const stamping::Plan& plan);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_ENTITY_TAG_H_
