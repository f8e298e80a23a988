// A result that is either fine or carries one line naming the problem.
#ifndef TOOLS_AFFILIATE_STAMP_STATUS_H_
#define TOOLS_AFFILIATE_STAMP_STATUS_H_

#include <string>
#include <utility>

namespace affiliate::stamp_tool {

// An empty message is the success state, so Error needs non-empty text for ok() to return false.
class Status {
 public:
  Status() = default;
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

// Evaluates the expression once and fits only functions that return Status. The do-while makes it
// a single statement, so it can stand in an unbraced if before an else.
#define AFFILIATE_RETURN_IF_ERROR(expression)               \
  do {                                                      \
    ::affiliate::stamp_tool::Status status_ = (expression); \
    if (!status_.ok()) return status_;                      \
  } while (false)

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_STATUS_H_
