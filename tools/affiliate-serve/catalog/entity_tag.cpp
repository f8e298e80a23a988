#include "tools/affiliate-serve/catalog/entity_tag.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "serving/entity_tag_input.h"

namespace affiliate::serve {

namespace {

constexpr size_t kChunk = size_t{1} << 20;

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 over what is added to it.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  void Add(const void* data, size_t length) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, length) == 1;
  }
  bool Finish(Digest* digest) {
    unsigned int length = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(context_.get(), digest->data(), &length) == 1 &&
          length == digest->size();
    return ok_;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
  bool ok_ = false;
};

}  // namespace

stamping::Status DigestOf(const stamping::ByteSource& source, Digest* digest) {
  Sha256 sha;
  stamping::Bytes chunk;
  const uint64_t size = source.Size();
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, size - at)));
    stamping::Status read = source.ReadAt(at, chunk.data(), chunk.size());
    if (!read.ok()) return read;
    sha.Add(chunk.data(), chunk.size());
  }
  if (!sha.Finish(digest)) return {stamping::ErrorCode::kIo, "SHA-256 failed"};
  return {};
}

std::string EntityTagFor(const Digest& original, const stamping::Plan& plan) {
  const stamping::Bytes input = EntityTagInput(original, plan);
  Sha256 sha;
  sha.Add(input.data(), input.size());
  Digest digest{};
  sha.Finish(&digest);
  return EntityTagFromDigest(digest);
}

}  // namespace affiliate::serve
