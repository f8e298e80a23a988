// The counts per UTC day, product and affiliate ID, as lines are read:
// downloads, the distinct clients among them, and every byte sent for
// the ID. Its size grows with the days, products, IDs and clients, never
// with the lines.
#ifndef TOOLS_AFFILIATE_REPORT_TALLY_H_
#define TOOLS_AFFILIATE_REPORT_TALLY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
  // A response for the ID: `bytes` sent, and when `download`, one download
  // by `client` (an address; empty where none is known, as at the edge).
  void Add(std::string_view day, std::string_view product, std::string_view id, uint64_t bytes,
           uint64_t downloads, std::string_view client);

  // Sorted by day, product and ID; with `by_day` false, one row for each
  // product and ID over all days, its clients counted once.
  std::vector<Row> Rows(bool by_day) const;

 private:
  struct Counts {
    std::string day, product, id;
    uint64_t downloads = 0;
    uint64_t bytes = 0;
    std::unordered_set<std::string> clients;
  };
  std::unordered_map<std::string, Counts> counts_;
  std::string key_;  // reused, so that a lookup allocates nothing
};

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_TALLY_H_
