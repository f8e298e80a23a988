// What the server serves at one moment: each product's current file
// version, the issued IDs, and the settings of its responses. A reload
// builds a new catalog; requests keep the one they started with.
#ifndef TOOLS_AFFILIATE_SERVE_CATALOG_H_
#define TOOLS_AFFILIATE_SERVE_CATALOG_H_

#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "tools/affiliate-serve/catalog/served_file.h"
#include "tools/affiliate-serve/config/config.h"

namespace affiliate::serve {

struct Product {
  std::string name;
  std::string file_name;
  std::string path;
  std::shared_ptr<const ServedFile> file;
};

struct Catalog {
  Config config;
  std::map<std::string, Product, std::less<>> products;
  // Shared by the catalogs that differ in a file only; none: every valid ID.
  std::shared_ptr<const std::unordered_set<std::string>> issued_ids;

  const Product* Find(std::string_view name) const;
  bool Issued(const std::string& id) const;
};

// Opens every product's file and reads the ID list. Files that `previous`
// already holds and that are unchanged on disk are shared, not read again.
// On failure, `error` names the product or file at fault.
bool LoadCatalog(const Config& config, const Catalog* previous,
                 std::shared_ptr<const Catalog>* catalog, std::string* error);

// The catalog with `product`'s file replaced by `file`, for a file that
// changed on disk; everything else is shared.
std::shared_ptr<const Catalog> WithFile(const Catalog& catalog, const std::string& product,
                                        std::shared_ptr<const ServedFile> file);

// The whole of a (small) file, for the configuration and the ID list.
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_CATALOG_H_
