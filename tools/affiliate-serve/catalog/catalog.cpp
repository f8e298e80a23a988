#include "tools/affiliate-serve/catalog/catalog.h"

#include <vector>

#include "tools/affiliate-serve/platform/text_file.h"

namespace affiliate::serve {

namespace {

// The version `previous` serves of `path`, if any.
std::shared_ptr<const ServedFile> ServedVersion(const Catalog* previous, const std::string& path) {
  if (previous == nullptr) return nullptr;
  for (const auto& entry : previous->products) {
    if (entry.second.path == path) return entry.second.file;
  }
  return nullptr;
}

// The version `previous` serves of `path`, if the file there is still it.
std::shared_ptr<const ServedFile> Unchanged(const Catalog* previous, const std::string& path) {
  std::shared_ptr<const ServedFile> served = ServedVersion(previous, path);
  FileIdentity now;
  if (served && IdentityAt(path, &now).ok() && now == served->identity()) return served;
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

bool LoadCatalog(const Config& config, const Catalog* previous,
                 std::shared_ptr<const Catalog>* catalog, std::string* error,
                 std::vector<std::string>* being_replaced) {
  if (!ValidateConfig(config, error)) return false;
  auto loaded = std::make_shared<Catalog>();
  loaded->config = config;
  for (const ProductConfig& product : config.products) {
    std::shared_ptr<const ServedFile> file = Unchanged(previous, product.path);
    if (!file) {
      const stamping::Status status = ServedFile::Open(product.path, &file);
      if (!status.ok() && status.code() == stamping::ErrorCode::kFileChanged) {
        file = ServedVersion(previous, product.path);
        if (file && being_replaced != nullptr) being_replaced->push_back(product.name);
      }
      if (!file) {
        *error = "product \"" + product.name + "\": " + status.message();
        if (status.code() == stamping::ErrorCode::kFileChanged) {
          *error += "; try again once it is complete";
        }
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
