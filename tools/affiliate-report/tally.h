// The counts per UTC day, product and affiliate ID, as lines are read:
// downloads, the distinct clients among them, and every byte sent for
// the ID; and the same per product and ID over all days. Its size grows
// with the days, products, IDs and clients, never with the lines.
#ifndef TOOLS_AFFILIATE_REPORT_TALLY_H_
#define TOOLS_AFFILIATE_REPORT_TALLY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/affiliate-report/number_set.h"

namespace affiliate::report {

struct Row {
  std::string day;  // empty when the rows are not by day
  std::string product;
  std::string id;  // bytes
  uint64_t downloads = 0;
  uint64_t clients = 0;
  uint64_t bytes = 0;
};

class Tally {
 public:
  // Responses for the ID: `bytes` sent, and `downloads` downloads by
  // `client` (an address; empty where none is known, as at the edge).
  void Add(std::string_view day, std::string_view product, std::string_view id, uint64_t bytes,
           uint64_t downloads, std::string_view client);

  // Sorted by day, product and ID; with `by_day` false, one row for each
  // product and ID over all days, its clients counted once.
  std::vector<Row> Rows(bool by_day) const;

 private:
  struct Counts {
    uint64_t downloads = 0;
    uint64_t clients = 0;
    uint64_t bytes = 0;
  };
  struct Cell {  // a day's counts of a product and ID
    uint32_t day = 0;
    uint32_t pair = 0;
    Counts counts;
  };
  struct Pair {  // a product and ID's counts over all days
    std::string product;
    std::string id;
    Counts counts;
  };

  uint32_t CellOf(std::string_view day, std::string_view product, std::string_view id);
  uint32_t Intern(std::unordered_map<std::string, uint32_t>& index, std::string_view text);

  std::vector<std::string> days_;
  std::vector<Pair> pairs_;
  std::vector<Cell> cells_;
  std::unordered_map<std::string, uint32_t> day_index_;
  std::unordered_map<std::string, uint32_t> pair_index_;
  std::unordered_map<std::string, uint32_t> cell_index_;
  std::unordered_map<std::string, uint32_t> client_index_;
  NumberSet pair_clients_;  // pair << 32 | client
  NumberSet cell_clients_;  // cell << 32 | client
  std::string key_;         // reused, so that a lookup allocates nothing
  std::string lookup_;
};

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_TALLY_H_
