/*
 * Encodes the ID on the stack, then writes the page as fixed pieces around it.
 */
#include "affiliate/output/order_page.h"

#include <stdio.h>

#include "affiliate/output/order_page_format.h"
#include "affiliate/output/query_encoding.h"

namespace affiliate::output {

void WriteOrderPage(const char* path, const AffiliateId& id) {
  char encoded_id[kEncodedIdCapacity];
  PercentEncodeId(id.bytes, IdLength(id), encoded_id);
  FILE* stream = fopen(path, "wb");
  if (stream == nullptr) return;
  fputs(kPageHead, stream);
  fputs(kRefreshOpening, stream);
  fputs(kOrderUrlBeforeId, stream);
  // Goes in without further escaping: the encoded ID has no quote or ampersand that could end the
  // attribute or the value.
  fputs(encoded_id, stream);
  fputs(kRefreshClosing, stream);
  fputs(kPageTail, stream);
  fclose(stream);
}

}  // namespace affiliate::output
