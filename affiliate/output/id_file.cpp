/*
 * Writes the ID's bytes up to the first zero byte; an empty ID gives an empty file.
 */
#include "affiliate/output/id_file.h"

#include <stdio.h>

namespace affiliate::output {

void WriteIdFile(const char* path, const AffiliateId& id) {
  FILE* stream = fopen(path, "wb");
  if (stream == nullptr) return;
  fwrite(id.bytes, 1, IdLength(id), stream);
  fclose(stream);
}

}  // namespace affiliate::output
