// The order page `registr.htm`, which forwards the browser to the reseller's
// order form with the affiliate ID in the query.
#ifndef AFFILIATE_OUTPUT_ORDER_PAGE_H_
#define AFFILIATE_OUTPUT_ORDER_PAGE_H_

#include "affiliate/stamp/affiliate_id.h"

namespace affiliate::output {

constexpr char kOrderPageFileName[] = "registr.htm";

// Creates or replaces the file at `path`. A file that cannot be created is
// left alone; no result is reported.
void WriteOrderPage(const char* path, const AffiliateId& id);

}  // namespace affiliate::output

#endif  // AFFILIATE_OUTPUT_ORDER_PAGE_H_
