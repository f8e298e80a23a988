#include "affiliate/hook/on_installation.h"

#include <string.h>

#include "affiliate/hook/path_buffer.h"
#include "affiliate/output/id_file.h"
#include "affiliate/output/order_page.h"
#include "affiliate/stamp/stamp_reader.h"

using affiliate::AffiliateId;
using affiliate::hook::CopyPath;
using affiliate::hook::kMaxPathLength;
using affiliate::hook::kMaxTargetDirLength;
using affiliate::hook::PathBuffer;
using affiliate::hook::SetFileName;

extern "C" void AFFILIATE_CDECL OnInstallation(const char* setupPath, const char* targetDir) {
  // An empty directory would put the files in the root of the current drive.
  if (setupPath == nullptr || targetDir == nullptr || targetDir[0] == '\0') return;

  PathBuffer output_path;
  if (!CopyPath(targetDir, kMaxTargetDirLength, output_path)) return;
  PathBuffer setup_path;
  if (!CopyPath(setupPath, kMaxPathLength, setup_path)) return;

  AffiliateId id;
  if (!affiliate::stamp::ReadStamp(setup_path, &id)) return;

  // Joined with one separator even when the directory ends in one: the
  // doubled separator names the same directory.
  const size_t directory_length = strlen(output_path);
  SetFileName(directory_length, affiliate::output::kIdFileName, output_path);
  affiliate::output::WriteIdFile(output_path, id);
  SetFileName(directory_length, affiliate::output::kOrderPageFileName, output_path);
  affiliate::output::WriteOrderPage(output_path, id);
}
