// plan-stamp FILE ID: prints what stamping FILE with ID would change,
// without changing it, and the order URL the installed product will open.
#include <cstdio>
#include <memory>

#include "affiliate/stamping/file_source.h"
#include "affiliate/stamping/order_url.h"
#include "affiliate/stamping/plan.h"

namespace stamping = affiliate::stamping;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plan-stamp FILE ID\n");
    return 2;
  }
  const char* path = argv[1];
  const char* id = argv[2];

  std::unique_ptr<stamping::ByteSource> source;  // the file, open for reading
  stamping::ParsedFile parsed;  // headers, signature, checksum sums: read once per file
  stamping::Plan plan;          // new length, header patches, new tail: per ID, no I/O
  stamping::Status status = stamping::OpenFileSource(path, &source);
  if (status.ok()) status = stamping::ParseFile(*source, &parsed);
  if (status.ok()) status = stamping::PlanSet(parsed, id, &plan);
  if (!status.ok()) {
    // Branch on the reason; the message is for people.
    if (status.code() == stamping::ErrorCode::kTableNotAtEnd) {
      std::fprintf(stderr, "%s: bytes follow its signature; sign it again, then stamp it\n", path);
    } else {
      std::fprintf(stderr, "%s: %s (%s)\n", path, status.message().c_str(),
                   stamping::ErrorCodeName(status.code()));
    }
    return 1;
  }

  std::printf("%s: %llu bytes, %llu once stamped%s\n", path,
              static_cast<unsigned long long>(plan.original_size),
              static_cast<unsigned long long>(plan.new_size),
              plan.signed_file ? ", the stamp inside its signature" : "");
  // The unchanged stretches come from the file itself; the rest the plan holds.
  for (const stamping::Piece& piece : stamping::PiecesOf(plan, 0, plan.new_size)) {
    std::printf("  %-8s %llu bytes at %llu\n", piece.from_original() ? "original" : "new",
                static_cast<unsigned long long>(piece.length),
                static_cast<unsigned long long>(piece.offset));
  }
  std::printf("order url: %s\n", stamping::OrderUrl(id).c_str());
  return 0;
}
