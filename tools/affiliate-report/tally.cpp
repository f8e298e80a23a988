#include "tools/affiliate-report/tally.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace affiliate::report {

namespace {

// Day, product and ID in one string that no other three make: the
// product's length goes first.
void MakeKey(std::string& key, std::string_view day, std::string_view product,
             std::string_view id) {
  key.assign(day);
  const size_t length = product.size();
  for (const int shift : {24, 16, 8, 0}) key += static_cast<char>((length >> shift) & 0xFFU);
  key.append(product);
  key.append(id);
}

}  // namespace

void Tally::Add(std::string_view day, std::string_view product, std::string_view id, uint64_t bytes,
                uint64_t downloads, std::string_view client) {
  MakeKey(key_, day, product, id);
  auto found = counts_.find(key_);
  if (found == counts_.end()) {
    Counts fresh;
    fresh.day = day;
    fresh.product = product;
    fresh.id = id;
    found = counts_.emplace(key_, std::move(fresh)).first;
  }
  Counts& counts = found->second;
  counts.bytes += bytes;
  counts.downloads += downloads;
  if (downloads > 0 && !client.empty()) counts.clients.emplace(client);
}

std::vector<Row> Tally::Rows(bool by_day) const {
  using Key = std::tuple<std::string, std::string, std::string>;
  struct Merged {
    uint64_t downloads = 0, bytes = 0;
    std::unordered_set<std::string_view> clients;
  };
  std::map<Key, Merged> merged;
  for (const auto& [key, counts] : counts_) {
    Merged& row = merged[Key(by_day ? counts.day : std::string(), counts.product, counts.id)];
    row.downloads += counts.downloads;
    row.bytes += counts.bytes;
    for (const std::string& client : counts.clients) row.clients.insert(client);
  }
  std::vector<Row> rows;
  rows.reserve(merged.size());
  for (const auto& [key, row] : merged) {
    rows.push_back(Row{std::get<0>(key), std::get<1>(key), std::get<2>(key), row.downloads,
                       row.clients.size(), row.bytes});
  }
  return rows;
}

}  // namespace affiliate::report
