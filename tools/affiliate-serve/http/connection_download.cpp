// A download's answer: the product's file stamped with the ID, as the
// request's conditions and range ask, its small bodies read at once and its
// large ones queued as the file's stretches and the plan's bytes.
#include <algorithm>
#include <utility>

#include "affiliate/stamping/id_rules.h"
#include "affiliate/stamping/plan.h"
#include "serving/download_answer.h"
#include "tools/affiliate-serve/http/connection.h"
#include "tools/affiliate-serve/http/request_fields.h"
#include "tools/affiliate-serve/http/response_head.h"
#include "tools/affiliate-serve/platform/socket_send.h"

namespace affiliate::serve {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// What a request for a file being written to is told: the file is opened
// again once its writer is done, or once it has been quiet for a second.
constexpr std::string_view kRetryAfterChange = "2";
// Bodies from this size on go out in full packets only, as the file's
// stretches and the plan's bytes alternate.
constexpr uint64_t kCorkedBody = uint64_t{64} << 10;

// The request's Range, if it has exactly one: Range is not a list, so two
// fields make it invalid, and an invalid Range is ignored.
std::optional<std::string_view> SingleRange(const RequestHead& request) {
  if (request.count(http::field::range) > 1) return std::nullopt;
  return Field(request, http::field::range);
}

// The body [begin, end) of the plan over `file`, read now.
bool ReadBody(const ServedFile& file, const stamping::Plan& plan, uint64_t begin, uint64_t end,
              std::string* body) {
  for (const stamping::Piece& piece : stamping::PiecesOf(plan, begin, end)) {
    const size_t at = body->size();
    body->resize(at + piece.length);
    if (piece.bytes != nullptr) {
      std::copy(piece.bytes, piece.bytes + piece.length,
                body->begin() + static_cast<ptrdiff_t>(at));
    } else if (!file.Read(piece.offset, body->data() + at, piece.length).ok()) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Connection::AnswerDownload(const std::string& product_name, const std::string& id) {
  text_body_.clear();
  const Product* product = catalog_->Find(product_name);
  if (product == nullptr) {
    AnswerText(404, "no such product\n");
    return;
  }
  record_.product = product->name;
  record_.id = id;
  record_.has_id = true;
  const stamping::Status valid = stamping::CheckId(id);
  if (!valid.ok()) {
    AnswerText(400, "bad ID: " + valid.message() + "\n");
    return;
  }
  if (!catalog_->Issued(id)) {
    AnswerText(404, "no such ID\n");
    return;
  }
  const std::shared_ptr<const ServedFile>& file = product->file;
  std::shared_ptr<const StampedVersion> stamped;
  const stamping::Status status = file->Stamp(id, &stamped);
  if (!status.ok()) {
    AnswerText(status.code() == stamping::ErrorCode::kBadId ? 400 : 500,
               "cannot stamp: " + status.message() + "\n");
    return;
  }
  const http::request<http::empty_body>& request = parser_->get();
  const bool head_only = request.method() == http::verb::head;
  const int64_t now = Now();
  // A file's time in the future (a clock set wrong) is sent as now: no
  // later than the response's Date.
  const int64_t last_modified = std::min(file->last_modified(), now);
  const std::string last_modified_text =
      last_modified == file->last_modified() ? file->last_modified_text() : std::string(Date(now));
  const Validators validators{stamped->etag, last_modified, now};
  const Conditions conditions{
      Field(request, http::field::if_match), Field(request, http::field::if_none_match),
      Field(request, http::field::if_modified_since),
      Field(request, http::field::if_unmodified_since), Field(request, http::field::if_range)};
  const DownloadAnswer answer = serve::AnswerDownload(head_only, conditions, SingleRange(request),
                                                      validators, stamped->plan.new_size);
  const bool sends_body = !head_only && (answer.status == 200 || answer.status == 206);
  // A small body is read at once and sent from memory, in the head's
  // packet; checked after the reading, it is one version's.
  const bool small_body = sends_body && answer.end - answer.begin < kCorkedBody;
  std::string body;
  const bool read = !small_body || ReadBody(*file, stamped->plan, answer.begin, answer.end, &body);
  // Written to in place: nothing of it may go out until it is opened again.
  if (!file->Intact()) {
    AnswerText(503, "the file is being replaced; try again shortly\n", false, kRetryAfterChange);
    return;
  }
  if (!read) {
    AnswerText(500, "cannot read the file\n");
    return;
  }
  const DownloadFacts facts{stamped->etag, last_modified_text, catalog_->config.cache_control,
                            product->file_name, stamped->plan.new_size};
  ResponseHead head = DownloadHead(answer, facts, Date(now));
  SetPersistence(head, !close_after_response_, request.version());
  if (answer.status == 412 || answer.status == 416) {
    text_body_ = std::string(DownloadAnswerBody(answer.status));
  }
  if (answer.status == 206) {
    record_.range = std::to_string(answer.begin) + "-" + std::to_string(answer.end - 1);
  }
  record_.status = answer.status;
  record_.size = stamped->plan.new_size;
  file_ = file;
  stamped_ = std::move(stamped);
  if (small_body) {
    QueueHead(head, body);
  } else if (sends_body) {
    QueueHead(head, {});
    for (const stamping::Piece& piece :
         stamping::PiecesOf(stamped_->plan, answer.begin, answer.end)) {
      segments_.push_back({piece.bytes, piece.offset, piece.length, 0});
    }
  } else {
    QueueHead(head, head_only ? std::string_view() : text_body_);
  }
  sends_file_ = std::any_of(segments_.begin(), segments_.end(),
                            [](const Segment& segment) { return segment.bytes == nullptr; });
  if (sends_file_ && !HoldBackLastFileByte()) {
    Close();
    return;
  }
  segment_ = 0;
  segment_sent_ = 0;
  corked_ = answer.end - answer.begin >= kCorkedBody && sends_body;
  if (corked_) SetCorked(socket_.native_handle(), true);
  Transmit();
}

bool Connection::HoldBackLastFileByte() {
  Segment& last = segments_.back();
  if (last.bytes != nullptr) return true;
  if (!file_->Read(last.offset + last.length - 1, &held_back_, 1).ok()) return false;
  --last.length;
  if (last.length == 0) segments_.pop_back();
  segments_.push_back({&held_back_, 0, 1, 0});
  return true;
}

}  // namespace affiliate::serve
