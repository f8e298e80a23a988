// The outcome of a stamping operation: fine, or a typed reason with one line
// naming the problem. Callers branch on the code; the message is for people.
#ifndef AFFILIATE_STAMPING_STATUS_H_
#define AFFILIATE_STAMPING_STATUS_H_

#include <string>
#include <utility>

namespace affiliate::stamping {

enum class ErrorCode {
  kBadId,                // the ID is too long or holds a byte the library would not read back
  kCannotOpen,           // the file is missing or may not be opened
  kNotRegularFile,       // a FIFO, device, directory or symbolic link where a file must be
  kEmptyFile,            // a file of no bytes: no setup program to stamp or serve
  kIo,                   // a system call failed
  kBusy,                 // another process is editing the file
  kFileChanged,          // the file changed while the tool worked on it
  kInconsistentHeaders,  // PE headers that contradict each other or the file
  kTableNotAtEnd,        // a certificate table that does not end the file
  kNotAuthenticode,      // the last certificate is not a PKCS#7 signature
  kBadDer,               // the signature is not the DER PKCS#7 SignedData expected
  kBadPadding,           // bytes other than up to 7 zero bytes follow the signature
  kWrongChecksum,        // a non-zero PE checksum that does not match the file
  kStampInHeaders,       // a plain stamp would overlap the PE headers
  kInterruptedEdit,      // an undo record shows an edit that has not been finished
  kUndoRecordMismatch,   // an undo record that does not fit the file beside it
  kUndoRecordDamaged,    // an undo record of full length whose checksum or fields are wrong
  kUndoFailed,           // an edit failed and so did putting the old bytes back
  kNotAnIndex,           // bytes that are not a file index at all
  kIndexVersion,         // an index of a format version this build does not read
  kIndexTruncated,       // an index that ends before what it says it holds
  kIndexDamaged,         // an index whose bytes contradict themselves or their digest
};

// A stable name for each code ("bad-id", "io", ...), for logs and tests.
const char* ErrorCodeName(ErrorCode code);

class Status {
 public:
  Status() = default;
  Status(ErrorCode code, std::string message)
      : ok_(false), code_(code), message_(std::move(message)) {}

  bool ok() const { return ok_; }
  // Meaningful only when !ok().
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  bool ok_ = true;
  ErrorCode code_ = ErrorCode::kIo;
  std::string message_;
};

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_STATUS_H_
