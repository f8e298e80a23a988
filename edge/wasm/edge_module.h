// The edge module's C interface: what the Worker calls to answer a
// download from a file's index, with the library's own planning and HTTP
// rules, so that the edge answers exactly as affiliate-serve does.
//
// Inputs are bytes the caller puts in memory from edge_alloc; every reply
// is a record (record.h) the caller frees with edge_free. An error is a
// reply whose first text, the error code's name ("bad-id", ...), is not
// empty; its second text is the message. Indexes and plans are the
// module's own objects, named by their address, valid until closed.
#ifndef EDGE_WASM_EDGE_MODULE_H_
#define EDGE_WASM_EDGE_MODULE_H_

#include <cstdint>

#if defined(__wasm__)
#define AFFILIATE_EDGE_EXPORT(name) __attribute__((export_name(name)))
#else
#define AFFILIATE_EDGE_EXPORT(name)
#endif

extern "C" {

// A file's index and a stamped plan, owned by the module.
struct EdgeIndex;
struct EdgePlan;

AFFILIATE_EDGE_EXPORT("edge_alloc") uint8_t* edge_alloc(uint32_t size);
AFFILIATE_EDGE_EXPORT("edge_free") void edge_free(uint8_t* pointer);

// A file's index, read and validated: error, message, then the index
// handle, the file's size and its SHA-256 (32 bytes).
AFFILIATE_EDGE_EXPORT("edge_index_open")
uint8_t* edge_index_open(const uint8_t* data, uint32_t size);
AFFILIATE_EDGE_EXPORT("edge_index_close") void edge_index_close(EdgeIndex* index);

// The ID rules: error and message.
AFFILIATE_EDGE_EXPORT("edge_check_id") uint8_t* edge_check_id(const uint8_t* id, uint32_t length);

// The stamp of `id` on the indexed file: error, message, then the plan
// handle, the stamped size and the ETag's input, for the caller to hash.
AFFILIATE_EDGE_EXPORT("edge_plan")
uint8_t* edge_plan(const EdgeIndex* index, const uint8_t* id, uint32_t length);
AFFILIATE_EDGE_EXPORT("edge_plan_close") void edge_plan_close(EdgePlan* plan);

// The quoted ETag for the SHA-256 (32 bytes) of an ETag's input.
AFFILIATE_EDGE_EXPORT("edge_entity_tag") uint8_t* edge_entity_tag(const uint8_t* digest);

// What a request's target names: route (0 download, 1 health, 2 metrics,
// 3 not found, 4 malformed), product and ID.
AFFILIATE_EDGE_EXPORT("edge_route") uint8_t* edge_route(const uint8_t* target, uint32_t length);

// The answer to a download request. The record: HEAD (0 or 1), now and
// Last-Modified (seconds since 1970), the stamped size, then the texts
// ETag, Cache-Control, file name, If-Match, If-None-Match,
// If-Modified-Since, If-Unmodified-Since, If-Range and Range. The reply:
// status, the body's range [begin, end), the fields (count, then name and
// value each) and a text body (412, 416).
AFFILIATE_EDGE_EXPORT("edge_answer") uint8_t* edge_answer(const uint8_t* request, uint32_t length);

// The stamped file's bytes [begin, end) as pieces: count, then each
// piece's offset, length and kind (0: the original's bytes at that offset,
// 1: bytes of the plan, which follow as a text).
AFFILIATE_EDGE_EXPORT("edge_pieces")
uint8_t* edge_pieces(const EdgePlan* plan, uint64_t begin, uint64_t end);

// An HTTP date for seconds since 1970.
AFFILIATE_EDGE_EXPORT("edge_http_date") uint8_t* edge_http_date(int64_t seconds);

}  // extern "C"

#endif  // EDGE_WASM_EDGE_MODULE_H_
