// Plans a stamp for a small file in memory and prints the result's last
// bytes and the order URL: proof that the library links from outside.
#include <cstdio>
#include <string>

#include "affiliate/stamping/order_url.h"
#include "affiliate/stamping/plan.h"

int main() {
  using affiliate::stamping::Bytes;
  const Bytes original = {'s', 'e', 't', 'u', 'p'};
  const affiliate::stamping::MemoryByteSource source(original);
  affiliate::stamping::ParsedFile parsed;
  affiliate::stamping::Plan plan;
  if (!ParseFile(source, &parsed).ok() || !PlanSet(parsed, "DS-1", &plan).ok()) return 1;
  Bytes result(static_cast<size_t>(plan.new_size));
  if (!ReadResult(source, plan, 0, result.data(), result.size()).ok()) return 1;
  std::printf("%s %s\n", std::string(result.begin(), result.end()).c_str(),
              affiliate::stamping::OrderUrl("DS-1").c_str());
  return 0;
}
