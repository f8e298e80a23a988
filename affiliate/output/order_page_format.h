// The fixed pieces of the order page `registr.htm`. The page forwards the
// browser at once to the reseller's order form, with the ID as the last query
// value:
//
//   <html><head>\n
//   <meta http-equiv='Refresh'
//   content='0;URL=https://HOST/softsell/nph-softsell.cgi?item=ITEM&affiliate=ID'><title></title>\n
//   </head><body></body></html>
#ifndef AFFILIATE_OUTPUT_ORDER_PAGE_FORMAT_H_
#define AFFILIATE_OUTPUT_ORDER_PAGE_FORMAT_H_

#include "affiliate/output/build_settings.h"

namespace affiliate::output {

constexpr char kPageHead[] = "<html><head>\n";
constexpr char kRefreshOpening[] = "<meta http-equiv='Refresh' content='0;URL=";
// The order URL up to the ID; the encoded ID follows it directly.
constexpr char kOrderUrlBeforeId[] =
    "https://" AFFILIATE_RESELLER_HOST "/softsell/nph-softsell.cgi?item=" AFFILIATE_ITEM_CODE
    "&affiliate=";
constexpr char kRefreshClosing[] = "'><title></title>\n";
constexpr char kPageTail[] = "</head><body></body></html>";

}  // namespace affiliate::output

#endif  // AFFILIATE_OUTPUT_ORDER_PAGE_FORMAT_H_
