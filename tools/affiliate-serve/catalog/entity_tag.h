// The server's SHA-256, with OpenSSL: of a served file, and of the input
// of its strong entity tags (serving/entity_tag_input.h), so that every
// instance that serves the same file gives the same tag for the same ID.
#ifndef TOOLS_AFFILIATE_SERVE_ENTITY_TAG_H_
#define TOOLS_AFFILIATE_SERVE_ENTITY_TAG_H_

#include <cstdint>
#include <string>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/plan.h"
#include "affiliate/stamping/sha256.h"
#include "affiliate/stamping/status.h"

namespace affiliate::serve {

using Digest = stamping::Sha256Digest;

// SHA-256 of the source's bytes, read once.
stamping::Status DigestOf(const stamping::ByteSource& source, Digest* digest);

// The quoted tag of the result of `plan` over the file `original` digests.
std::string EntityTagFor(const Digest& original, const stamping::Plan& plan);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_ENTITY_TAG_H_
