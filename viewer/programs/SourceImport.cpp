// mox-view's source files: imported by the importer library in its confined child, through the
// import caches in the user's cache folder (import/ImportCache.h).
#include "SourceImport.h"

#include <strings.h>  // strcasecmp: ".mox" in any letter case

#include <cstdio>

#include "foundation/Files.h"
#include "import/ImportCache.h"

namespace Viewer {

namespace {

class CachedSourceImporter : public SourceImporter {
 public:
  bool Takes(const std::string& path) const override {
    return strcasecmp(Files::Extension(path).c_str(), ".mox") != 0;
  }

  bool Import(const std::string& path, Result* out, std::string* why) override {
    MoxImport::CachedScene cached;
    auto warn = [](const std::string& line) {
      std::fprintf(stderr, "mox-view: warning: %s\n", line.c_str());
      std::fflush(stderr);
    };
    // Live: imported again at every save, so the steps that only tidy the result are left out.
    MoxImport::ImportOptions options;
    options.live = true;
    if (!MoxImport::ImportThroughCache(MoxImport::CacheRoot(), path, options, limits_, warn,
                                       &cached, why, &child_))
      return false;
    out->scenePath = cached.scenePath;
    out->files = cached.files;
    char line[256];
    if (cached.hit) {
      std::snprintf(line, sizeof line, "from the cache (%zu files unchanged)", cached.files.size());
    } else {
      const MoxImport::ImportSummary& s = cached.summary;
      std::snprintf(line, sizeof line, "imported in %.2f s, %zu textures (%d from the texture cache)%s",
                    s.totalSeconds, s.textures.size(), s.texturesFromCache,
                    cached.kept ? "" : ", not kept: a file changed while it was read");
    }
    out->report = path + ": " + line;
    return true;
  }

  void Stop() override { child_.Stop(); }

 private:
  MoxImport::ChildLimits limits_;
  // One confined child for every import of this viewer's life: an import at each save would
  // otherwise pay for a fresh process's memory each time.
  MoxImport::KeptImporter child_{limits_};
};

}  // namespace

std::unique_ptr<SourceImporter> MakeSourceImporter() { return std::make_unique<CachedSourceImporter>(); }

}  // namespace Viewer
