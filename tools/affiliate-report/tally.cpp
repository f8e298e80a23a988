/*
 * Keeps counts at two levels at once: cells per day, product and ID, and pairs per product and ID.
 * Texts are interned as small numbers that index the vectors, and the client sets hold two such
 * numbers packed into one. Add finds or makes the cell, which leads to its pair, and Rows turns
 * either level into sorted rows.
 */
#include "tools/affiliate-report/tally.h"

#include <algorithm>
#include <tuple>

namespace affiliate::report {

namespace {

// A product and ID in one string that no other two make: the product's
// length goes first.
void AppendPairKey(std::string& key, std::string_view product, std::string_view id) {
  const size_t length = product.size();
  // Four bytes, highest first. Without them "ab" with "c" and "a" with "bc" would both give "abc";
  // the lengths 2 and 1 keep them apart.
  for (const int shift : {24, 16, 8, 0}) key += static_cast<char>((length >> shift) & 0xFFU);
  key.append(product);
  key.append(id);
}

uint64_t Combined(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

}  // namespace

uint32_t Tally::Intern(std::unordered_map<std::string, uint32_t>& index, std::string_view text) {
  lookup_.assign(text);
  const auto found = index.find(lookup_);
  if (found != index.end()) return found->second;
  // Numbers run 0, 1, 2 in the order in which texts are first seen.
  const auto next = static_cast<uint32_t>(index.size());
  index.emplace(lookup_, next);
  return next;
}

uint32_t Tally::CellOf(std::string_view day, std::string_view product, std::string_view id) {
  key_.assign(day);  // days are all ten bytes long
  AppendPairKey(key_, product, id);
  const auto found = cell_index_.find(key_);
  if (found != cell_index_.end()) return found->second;

  const uint32_t day_number = Intern(day_index_, day);
  // A number equal to the vector's size is new, and appending at once keeps days_[n] the text of
  // number n. The same holds for pairs_ below.
  if (day_number == days_.size()) days_.emplace_back(day);
  // Past the day, key_ is just the pair's key. Intern writes to lookup_ and not key_, so the full
  // key is intact for cell_index_.
  const uint32_t pair = Intern(pair_index_, std::string_view(key_).substr(day.size()));
  if (pair == pairs_.size()) pairs_.push_back(Pair{std::string(product), std::string(id), {}});
  const auto cell = static_cast<uint32_t>(cells_.size());
  cells_.push_back(Cell{day_number, pair, {}});
  cell_index_.emplace(key_, cell);
  return cell;
}

void Tally::Add(std::string_view day, std::string_view product, std::string_view id, uint64_t bytes,
                uint64_t downloads, std::string_view client) {
  // CellOf may reallocate cells_ and pairs_, so the references are taken after it; nothing below
  // appends to either.
  Cell& cell = cells_[CellOf(day, product, id)];
  Pair& pair = pairs_[cell.pair];
  cell.counts.bytes += bytes;
  pair.counts.bytes += bytes;
  cell.counts.downloads += downloads;
  pair.counts.downloads += downloads;
  if (downloads == 0 || client.empty()) return;
  const uint32_t client_number = Intern(client_index_, client);
  const auto cell_number = static_cast<uint32_t>(&cell - cells_.data());
  // Cell 2 and client 5 pack into 8589934597. A client seen on two days counts once in each day's
  // cell but only once in the pair.
  if (cell_clients_.Insert(Combined(cell_number, client_number))) ++cell.counts.clients;
  if (pair_clients_.Insert(Combined(cell.pair, client_number))) ++pair.counts.clients;
}

std::vector<Row> Tally::Rows(bool by_day) const {
  std::vector<Row> rows;
  const auto row = [](std::string day, const Pair& pair, const Counts& counts) {
    return Row{std::move(day),   pair.product,   pair.id,
               counts.downloads, counts.clients, counts.bytes};
  };
  if (by_day) {
    for (const Cell& cell : cells_) {
      rows.push_back(row(days_[cell.day], pairs_[cell.pair], cell.counts));
    }
  } else {
    for (const Pair& pair : pairs_) rows.push_back(row({}, pair, pair.counts));
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.day, a.product, a.id) < std::tie(b.day, b.product, b.id);
  });
  return rows;
}

}  // namespace affiliate::report
