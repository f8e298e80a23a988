// What a file's PE headers say about it, read where they are. Only facts:
// what to refuse is for the stamping policy to decide.
#ifndef AFFILIATE_STAMPING_PE_FACTS_H_
#define AFFILIATE_STAMPING_PE_FACTS_H_

#include <cstdint>
#include <string>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

struct PeFacts {
  bool is_pe = false;         // the MZ and PE signatures are there
  std::string inconsistency;  // empty, or how the headers contradict each other or the file
  uint64_t headers_end = 0;   // the end of the optional header
  uint64_t checksum_offset = 0;
  uint32_t checksum = 0;
  bool has_certificate_entry = false;     // the optional header holds the Certificate Table entry
  uint64_t certificate_entry_offset = 0;  // of that entry
  uint32_t table_offset = 0;              // a file offset, not an RVA
  uint32_t table_size = 0;

  bool is_signed() const { return table_size != 0; }
  uint64_t table_end() const { return uint64_t{table_offset} + table_size; }
};

// Reads the headers wherever the file's e_lfanew puts them. A file without
// the MZ and PE signatures is no PE file; headers that contradict each other
// or the file's size are described in `inconsistency`. Fails only when the
// source cannot be read.
Status ReadPeFacts(const ByteSource& source, PeFacts* facts);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_PE_FACTS_H_
