/*
 * Turns flat calls with bytes and numbers into calls on the stamping and serving code and packs
 * the results into records. The calls feed each other: an open index goes into edge_plan, the
 * caller's digest of the plan's ETag input into edge_entity_tag, and the plan with a byte range
 * into edge_pieces. Between calls the module keeps only the index and plan objects, which the
 * caller holds by address and has to close. Where a reply starts with a status, the two status
 * texts are all it holds after an error, so they must be read first.
 */
#include "edge/wasm/edge_module.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "affiliate/stamping/file_index.h"
#include "affiliate/stamping/id_rules.h"
#include "affiliate/stamping/plan.h"
#include "edge/wasm/record.h"
#include "serving/download_answer.h"
#include "serving/download_fields.h"
#include "serving/entity_tag_input.h"
#include "serving/http_date.h"
#include "serving/request_target.h"

namespace {

using affiliate::edge::RecordReader;
using affiliate::edge::RecordWriter;
namespace serve = affiliate::serve;
namespace stamping = affiliate::stamping;

// The address the caller names the object by: a 32-bit number in the
// module's memory.
uint32_t AddressOf(const void* object) {
  // Exact only where pointers have 32 bits; a wider address would lose its upper half.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

// A view, not a copy: the caller's bytes must stay in place for as long as it is used.
std::string_view View(const uint8_t* data, uint32_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// Writes both texts on success too, as empty ones, so that the fields after them start at the same
// place in the record.
void WriteStatus(RecordWriter& reply, const stamping::Status& status) {
  reply.Text(status.ok() ? "" : stamping::ErrorCodeName(status.code()));
  reply.Text(status.ok() ? "" : status.message());
}

}  // namespace

// Can serve many edge_plan calls, which take it as const.
struct EdgeIndex {
  stamping::FileIndex file;
};

// Keeps the plan across edge_pieces calls, so that a body can be fetched in several ranges without
// planning again.
struct EdgePlan {
  stamping::Plan plan;
};

extern "C" {

uint8_t* edge_alloc(uint32_t size) {
  // malloc(0) may return null, which the caller could not tell from a lack of memory.
  return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

void edge_free(uint8_t* pointer) { std::free(pointer); }

uint8_t* edge_index_open(const uint8_t* data, uint32_t size) {
  auto index = std::make_unique<EdgeIndex>();
  const stamping::Status status = stamping::ReadIndex(data, size, &index->file);
  RecordWriter reply;
  WriteStatus(reply, status);
  if (status.ok()) {
    reply.U64(index->file.parsed.size);
    reply.Bytes(index->file.sha256.data(), index->file.sha256.size());
    // From here on the caller owns the index; after an error the unique_ptr frees it on return.
    reply.U32(AddressOf(index.release()));
  }
  return reply.Release();
}

// Null is accepted, but a handle may be closed only once: nothing records that it is gone.
void edge_index_close(EdgeIndex* index) { delete index; }

uint8_t* edge_check_id(const uint8_t* id, uint32_t length) {
  RecordWriter reply;
  WriteStatus(reply, stamping::CheckId(View(id, length)));
  return reply.Release();
}

uint8_t* edge_plan(const EdgeIndex* index, const uint8_t* id, uint32_t length) {
  auto stamped = std::make_unique<EdgePlan>();
  stamping::Plan* plan = &stamped->plan;
  const stamping::Status status = stamping::PlanSet(index->file.parsed, View(id, length), plan);
  RecordWriter reply;
  WriteStatus(reply, status);
  if (status.ok()) {
    // Serving needs only the new bytes.
    plan->original_tail = {};
    plan->previous_stamp = {};
    for (stamping::Patch& patch : plan->patches) patch.original = {};
    reply.U64(plan->new_size);
    const stamping::Bytes input = serve::EntityTagInput(index->file.sha256, *plan);
    reply.Bytes(input.data(), input.size());
    reply.U32(AddressOf(stamped.release()));
  }
  return reply.Release();
}

void edge_plan_close(EdgePlan* plan) { delete plan; }

uint8_t* edge_entity_tag(const uint8_t* digest) {
  stamping::Sha256Digest copy{};
  // No length comes with the pointer: a whole digest is read, whatever the caller put there.
  std::copy(digest, digest + copy.size(), copy.begin());
  RecordWriter reply;
  reply.Text(serve::EntityTagFromDigest(copy));
  return reply.Release();
}

uint8_t* edge_route(const uint8_t* target, uint32_t length) {
  const serve::Target parsed = serve::ParseTarget(View(target, length));
  RecordWriter reply;
  // The enum's own values go out, so renumbering the routes changes what callers receive.
  reply.U32(static_cast<uint32_t>(parsed.route));
  reply.Text(parsed.product);
  reply.Text(parsed.id);
  return reply.Release();
}

uint8_t* edge_answer(const uint8_t* request, uint32_t length) {
  // The order of the reads below is the record's layout; a field added or moved here must change
  // in the caller too.
  RecordReader read(request, length);
  const bool head = read.U32() != 0;
  const int64_t now = read.I64();
  const int64_t last_modified = read.I64();
  const uint64_t size = read.U64();
  // An absent text becomes an empty one for these three, while the conditions and the range stay
  // optional, so that a missing header differs from an empty one.
  const std::string_view etag = read.Text().value_or("");
  const std::string_view cache_control = read.Text().value_or("");
  const std::string_view file_name = read.Text().value_or("");
  serve::Conditions conditions;
  conditions.if_match = read.Text();
  conditions.if_none_match = read.Text();
  conditions.if_modified_since = read.Text();
  conditions.if_unmodified_since = read.Text();
  conditions.if_range = read.Text();
  const std::optional<std::string_view> range = read.Text();
  RecordWriter reply;
  // Nothing read above is handed on before this check.
  if (!read.ok()) return reply.Release();  // an empty reply: the caller's record was short

  const serve::Validators validators{etag, last_modified, now};
  const serve::DownloadAnswer answer =
      serve::AnswerDownload(head, conditions, range, validators, size);
  const std::string last_modified_text = serve::FormatHttpDate(last_modified);
  const serve::DownloadFacts facts{etag, last_modified_text, cache_control, file_name, size};
  const std::vector<serve::HeaderField> fields = serve::DownloadFields(answer, facts);
  reply.U32(answer.status);
  reply.U64(answer.begin);
  reply.U64(answer.end);
  reply.U32(static_cast<uint32_t>(fields.size()));
  for (const serve::HeaderField& field : fields) {
    reply.Text(field.name);
    reply.Text(field.value);
  }
  reply.Text(serve::DownloadAnswerBody(answer.status));
  return reply.Release();
}

uint8_t* edge_pieces(const EdgePlan* plan, uint64_t begin, uint64_t end) {
  RecordWriter reply;
  const std::vector<stamping::Piece> pieces = stamping::PiecesOf(plan->plan, begin, end);
  reply.U32(static_cast<uint32_t>(pieces.size()));
  for (const stamping::Piece& piece : pieces) {
    reply.U64(piece.offset);
    reply.U64(piece.length);
    reply.U32(piece.from_original() ? 0 : 1);
    // A piece of the original ends after its kind, since the caller has those bytes at the given
    // offset; only the plan's own bytes travel in the reply.
    if (!piece.from_original()) reply.Bytes(piece.bytes, static_cast<size_t>(piece.length));
  }
  return reply.Release();
}

uint8_t* edge_http_date(int64_t seconds) {
  RecordWriter reply;
  reply.Text(serve::FormatHttpDate(seconds));
  return reply.Release();
}

}  // extern "C"
