// Strong entity tags derived from content alone: the original file's
// SHA-256 and the edits that stamp it, so that every host that serves the
// same file, a server or the edge, gives the same tag for the same ID. Each
// host hashes the input with SHA-256 its own way.
#ifndef SERVING_ENTITY_TAG_INPUT_H_
#define SERVING_ENTITY_TAG_INPUT_H_

#include <string>

#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/plan.h"
#include "affiliate/stamping/sha256.h"

namespace affiliate::serve {

// What the tag of the result of `plan` over the file `original` digests:
// it changes whenever a byte of the result does.
stamping::Bytes EntityTagInput(const stamping::Sha256Digest& original, const stamping::Plan& plan);

// The quoted tag: the first half of the input's SHA-256, in hex.
std::string EntityTagFromDigest(const stamping::Sha256Digest& digest_of_input);

}  // namespace affiliate::serve

#endif  // SERVING_ENTITY_TAG_INPUT_H_
