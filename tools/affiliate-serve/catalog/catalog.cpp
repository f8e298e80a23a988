#include "tools/affiliate-serve/catalog/catalog.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace affiliate::serve {

namespace {

// The version `previous` holds of `path`, if the file there is still it.
std::shared_ptr<const ServedFile> Unchanged(const Catalog* previous, const std::string& path) {
  if (previous == nullptr) return nullptr;
  for (const auto& entry : previous->products) {
    const Product& product = entry.second;
    FileIdentity now;
    if (product.path == path && IdentityAt(path, &now).ok() && now == product.file->identity()) {
      return product.file;
    }
  }
  return nullptr;
}

}  // namespace

const Product* Catalog::Find(std::string_view name) const {
  const auto found = products.find(name);
  return found == products.end() ? nullptr : &found->second;
}

bool Catalog::Issued(const std::string& id) const {
  return !issued_ids || issued_ids->count(id) != 0;
}

std::shared_ptr<const Catalog> WithFile(const Catalog& catalog, const std::string& product,
                                        std::shared_ptr<const ServedFile> file) {
  auto changed = std::make_shared<Catalog>(catalog);
  const auto found = changed->products.find(product);
  if (found != changed->products.end()) found->second.file = std::move(file);
  return changed;
}

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  if (!in || !(contents << in.rdbuf())) {
    *error = "cannot read " + path;
    return false;
  }
  *text = contents.str();
  return true;
}

bool LoadCatalog(const Config& config, const Catalog* previous,
                 std::shared_ptr<const Catalog>* catalog, std::string* error) {
  if (!ValidateConfig(config, error)) return false;
  auto loaded = std::make_shared<Catalog>();
  loaded->config = config;
  for (const ProductConfig& product : config.products) {
    std::shared_ptr<const ServedFile> file = Unchanged(previous, product.path);
    if (!file) {
      const stamping::Status status = ServedFile::Open(product.path, &file);
      if (!status.ok()) {
        *error = "product \"" + product.name + "\": " + status.message();
        return false;
      }
    }
    const std::string file_name =
        product.file_name.empty() ? BaseName(product.path) : product.file_name;
    loaded->products.emplace(product.name,
                             Product{product.name, file_name, product.path, std::move(file)});
  }
  if (!config.issued_ids.empty()) {
    std::string text;
    std::vector<std::string> ids;
    std::string problem;
    if (!ReadTextFile(config.issued_ids, &text, error)) return false;
    if (!ParseIssuedIds(text, &ids, &problem)) {
      *error = config.issued_ids + ": " + problem;
      return false;
    }
    loaded->issued_ids =
        std::make_shared<const std::unordered_set<std::string>>(ids.begin(), ids.end());
  }
  *catalog = std::move(loaded);
  return true;
}

}  // namespace affiliate::serve
