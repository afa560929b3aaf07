// The import caches: what hits and what misses, textures taken from the texture cache only for
// unchanged pictures, a killed import that leaves nothing taken later, a damaged texture entry
// not taken, and the bound.
#include "GltfFixture.h"
#include "ImportTestSupport.h"

#include "foundation/Files.h"
#include "import/ImportCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace ImportTest;
namespace fs = std::filesystem;

namespace {

// A folder of its own for a test: the source files and the cache root.
class Folder {
 public:
  Folder() {
    char templ[] = "import_cache_test_XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made ? fs::absolute(made).string() : "";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  std::string Root() const { return Path("cache"); }

 private:
  std::string path_;
};

// A quad of `size` whose material's base colour map is paint.png.
void WriteQuad(const std::string& dir, float size) {
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, size, 0, 0, size, size, 0, 0, size, 0}, "VEC3", true);
  const int uv = g.Floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
  const int idx = g.Indices({0, 1, 2, 0, 2, 3});
  g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                     ",\"TEXCOORD_0\":" + std::to_string(uv) + "},\"indices\":" + std::to_string(idx) +
                     ",\"material\":0}]}");
  g.images.push_back(R"({"uri":"paint.png"})");
  g.textures.push_back(R"({"source":0})");
  g.materials.push_back(R"({"name":"Painted","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0}})");
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  g.Write(dir + "/quad.gltf");
}

void WritePaint(const std::string& dir, uint32_t colour, int side = 16) {
  ASSERT_TRUE(WritePng(dir + "/paint.png", Rgba(side, side, colour)));
}

struct Outcome {
  bool ok = false;
  std::string why;
  MoxImport::CachedScene cached;
};

// The source files as saved a while ago: an import is kept only when no file it read was
// changed in or after the moment it began (the file system's clock ticks every few
// milliseconds, and the test writes its files just before it imports them).
void SavedBefore(const Folder& f) {
  const timespec before[2] = {{time(nullptr) - 2, 0}, {time(nullptr) - 2, 0}};
  for (const char* name : {"quad.gltf", "quad.bin", "paint.png"}) utimensat(AT_FDCWD, f.Path(name).c_str(), before, 0);
}

Outcome Through(const Folder& f, const MoxImport::ImportOptions& options = {}) {
  SavedBefore(f);
  Outcome o;
  o.ok = MoxImport::ImportThroughCache(f.Root(), f.Path("quad.gltf"), options, MoxImport::ChildLimits(), nullptr,
                                       &o.cached, &o.why);
  return o;
}

// The first texel of the imported scene's texture.
uint32_t Texel(const Outcome& o) {
  const Qor q = ReadQor(fs::path(o.cached.scenePath).parent_path() / "paint.qor");
  if (!q.ok || q.rgba.empty()) return 0;
  return uint32_t(q.At(0, 0)[0]) << 16 | uint32_t(q.At(0, 0)[1]) << 8 | q.At(0, 0)[2];
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

TEST(ImportCache, HitsOnlyWhenTheSourceTheOptionsAndEveryFileReadAreUnchanged) {
  Folder f;
  WriteQuad(f.Path(""), 1.0f);
  WritePaint(f.Path(""), 0xC02020FF);
  const Outcome first = Through(f);
  ASSERT_TRUE(first.ok) << first.why;
  EXPECT_FALSE(first.cached.hit);
  EXPECT_TRUE(first.cached.kept);
  EXPECT_EQ(first.cached.summary.texturesFromCache, 0);
  ASSERT_EQ(first.cached.files.size(), 3u);  // the source, its buffer and its picture
  EXPECT_EQ(first.cached.files[0], f.Path("quad.gltf"));
  const uint32_t red = Texel(first);
  EXPECT_GT(red >> 16, 0x90u);

  // The same files again: nothing imported, the same entry, the same files to watch.
  const Outcome again = Through(f);
  ASSERT_TRUE(again.ok) << again.why;
  EXPECT_TRUE(again.cached.hit);
  EXPECT_EQ(again.cached.scenePath, first.cached.scenePath);
  EXPECT_EQ(again.cached.files, first.cached.files);

  // What each change makes of the next start: imported or not, the picture encoded or not.
  struct Case {
    const char* what;
    std::function<void(MoxImport::ImportOptions&)> change;
    bool hit;
    int texturesFromCache;
  };
  const Case cases[] = {
      {"another frame rate", [](MoxImport::ImportOptions& o) { o.fps = 24; }, false, 1},
      {"the first options again", [](MoxImport::ImportOptions&) {}, true, 0},
      {"the geometry saved again (the buffer changed)", [&](MoxImport::ImportOptions&) { WriteQuad(f.Path(""), 2.0f); },
       false, 1},
      {"the same picture saved again", [&](MoxImport::ImportOptions&) { WritePaint(f.Path(""), 0xC02020FF); }, true, 0},
      {"another picture", [&](MoxImport::ImportOptions&) { WritePaint(f.Path(""), 0x2020C0FF); }, false, 0},
      {"another texture encoding", [](MoxImport::ImportOptions& o) { o.textures = MoxImport::TextureMode::Rgba; },
       false, 0},
  };
  for (const Case& c : cases) {
    MoxImport::ImportOptions options;
    c.change(options);
    const Outcome o = Through(f, options);
    ASSERT_TRUE(o.ok) << c.what << ": " << o.why;
    EXPECT_EQ(o.cached.hit, c.hit) << c.what;
    EXPECT_EQ(o.cached.summary.texturesFromCache, c.texturesFromCache) << c.what;
  }
  // The last picture is blue, whatever came from where.
  const Outcome last = Through(f);
  ASSERT_TRUE(last.ok) << last.why;
  EXPECT_GT(Texel(last) & 0xFF, 0x90u);
  EXPECT_LT(Texel(last) >> 16, 0x60u);
}

// An import killed half way leaves a temporary that is never taken: the next start imports the
// scene whole, and the bound removes the temporary once it is old.
// Files changed while they were read: the scene is shown from a folder of this process's own,
// not kept (so never taken for the files' new content); once they are quiet it is kept.
TEST(ImportCache, AnImportOfFilesChangedWhileItRanIsNotKept) {
  Folder f;
  WriteQuad(f.Path(""), 1.0f);
  WritePaint(f.Path(""), 0xC02020FF);
  SavedBefore(f);
  // Stamped after the import began, as a save that lands while the import reads.
  const timespec during[2] = {{time(nullptr) + 5, 0}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.Path("quad.bin").c_str(), during, 0), 0);
  MoxImport::CachedScene live;
  std::string why;
  ASSERT_TRUE(MoxImport::ImportThroughCache(f.Root(), f.Path("quad.gltf"), {}, MoxImport::ChildLimits(), nullptr,
                                            &live, &why)) << why;
  EXPECT_FALSE(live.hit);
  EXPECT_FALSE(live.kept);
  EXPECT_NE(live.scenePath.find("/.live-"), std::string::npos) << live.scenePath;
  EXPECT_TRUE(fs::exists(live.scenePath));

  const Outcome quiet = Through(f);
  ASSERT_TRUE(quiet.ok) << quiet.why;
  EXPECT_FALSE(quiet.cached.hit) << "an import of changing files was taken";
  EXPECT_TRUE(quiet.cached.kept);
  EXPECT_TRUE(Through(f).cached.hit);
}

// A file renamed into place while the import ran, its content written before the import began
// (a save to a temporary file, renamed over the source a moment later), is a change all the
// same: the import is not kept, since its key and its result may be of different versions. The
// source is a pipe at first, which holds the import in its first read while the test renames
// the real file over it.
TEST(ImportCache, AFileRenamedIntoPlaceWhileTheImportRanIsNotKept) {
  Folder f;
  WriteQuad(f.Path(""), 1.0f);
  WritePaint(f.Path(""), 0xC02020FF);
  SavedBefore(f);
  std::string text;
  ASSERT_TRUE(Files::ReadWholeFile(f.Path("quad.gltf"), 1 << 20, &text, nullptr));
  fs::rename(f.Path("quad.gltf"), f.Path("saved.gltf"));
  ASSERT_EQ(mkfifo(f.Path("quad.gltf").c_str(), 0600), 0);
  MoxImport::CachedScene cached;
  std::string why;
  bool ok = false;
  std::thread import([&] {
    ok = MoxImport::ImportThroughCache(f.Root(), f.Path("quad.gltf"), {}, MoxImport::ChildLimits(), nullptr, &cached,
                                       &why);
  });
  const int pipe = open(f.Path("quad.gltf").c_str(), O_WRONLY);  // once the import opens it to read
  fs::rename(f.Path("saved.gltf"), f.Path("quad.gltf"));
  const bool written = pipe >= 0 && write(pipe, text.data(), text.size()) == ssize_t(text.size());
  if (pipe >= 0) close(pipe);
  import.join();
  ASSERT_TRUE(written);
  ASSERT_TRUE(ok) << why;
  EXPECT_FALSE(cached.hit);
  EXPECT_FALSE(cached.kept) << "the source was renamed into place while the import ran";
  EXPECT_TRUE(Through(f).cached.kept) << "imported again once quiet";
}

TEST(ImportCache, AKilledImportLeavesNothingThatIsTakenLater) {
  Folder f;
  WriteQuad(f.Path(""), 1.0f);
  WritePaint(f.Path(""), 0x40A040FF, 1024);  // a second or so of encoding: time to be killed in
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Through(f);
    _exit(0);
  }
  // Killed as soon as its entry has been begun.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string temp;
  while (temp.empty() && std::chrono::steady_clock::now() < give_up) {
    for (const std::string& e : Entries(f.Root() + "/scenes"))
      if (e.rfind(".tmp-", 0) == 0) temp = e;
    if (temp.empty()) std::this_thread::yield();
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_FALSE(temp.empty()) << "the import never began an entry";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";
  for (const std::string& e : Entries(f.Root() + "/scenes")) EXPECT_EQ(e.rfind(".tmp-", 0), 0u) << e;

  const Outcome next = Through(f);
  ASSERT_TRUE(next.ok) << next.why;
  EXPECT_FALSE(next.cached.hit);
  EXPECT_GT(Texel(next) >> 8 & 0xFF, 0x80u);

  // An hour old: the bound takes it away (an import that runs is younger).
  const std::string tempPath = f.Root() + "/scenes/" + temp;
  if (fs::exists(tempPath)) {
    const timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tempPath.c_str(), old, 0), 0);
    MoxImport::PruneCache(f.Root(), MoxImport::kDefaultCacheBytes);
    EXPECT_FALSE(fs::exists(tempPath));
  }
  EXPECT_TRUE(fs::exists(next.cached.scenePath));
}

// A texture entry whose bytes were damaged is not taken: the picture is encoded again, to the
// same texture as the first time.
TEST(ImportCache, ADamagedTextureEntryIsEncodedAgain) {
  Folder f;
  WriteQuad(f.Path(""), 1.0f);
  WritePaint(f.Path(""), 0xC0C020FF);
  const Outcome first = Through(f);
  ASSERT_TRUE(first.ok) << first.why;
  const std::vector<uint8_t> encoded = ReadBytes(fs::path(first.cached.scenePath).parent_path() / "paint.qor");
  const std::vector<std::string> textures = Entries(f.Root() + "/textures");
  ASSERT_EQ(textures.size(), 1u);
  const std::string entry = f.Root() + "/textures/" + textures[0];
  std::vector<uint8_t> bytes = ReadBytes(entry);
  ASSERT_GT(bytes.size(), 64u);
  bytes[bytes.size() - 5] ^= 0x5A;
  std::ofstream(entry, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));

  MoxImport::ImportOptions other;
  other.fps = 25;  // a new scene entry, the same texture key
  const Outcome second = Through(f, other);
  ASSERT_TRUE(second.ok) << second.why;
  EXPECT_EQ(second.cached.summary.texturesFromCache, 0);
  EXPECT_EQ(ReadBytes(fs::path(second.cached.scenePath).parent_path() / "paint.qor"), encoded);
}

// The bound removes the entries used longest ago first; a hit counts as a use.
TEST(ImportCache, TheBoundRemovesTheEntriesUsedLongestAgo) {
  Folder f;
  WriteQuad(f.Path(""), 1.0f);
  WritePaint(f.Path(""), 0xC02020FF);
  MoxImport::ImportOptions at24, at25;
  at24.fps = 24;
  at25.fps = 25;
  const Outcome a = Through(f, at24), b = Through(f, at25);
  ASSERT_TRUE(a.ok && b.ok) << a.why << b.why;
  const std::string entryA = fs::path(a.cached.scenePath).parent_path(), entryB = fs::path(b.cached.scenePath).parent_path();
  // Both an hour old, then a used again by a hit.
  const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, entryA.c_str(), old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, entryB.c_str(), old, 0), 0);
  ASSERT_TRUE(Through(f, at24).cached.hit);

  // Room for a little more than one entry and the small files.
  uint64_t entryBytes = 0;
  for (const auto& e : fs::directory_iterator(entryA)) entryBytes += e.file_size();
  MoxImport::PruneCache(f.Root(), entryBytes + entryBytes / 2);
  EXPECT_TRUE(fs::exists(a.cached.scenePath)) << "the entry just used was removed";
  EXPECT_FALSE(fs::exists(entryB)) << "the entry used longest ago is still there";

  // Nothing kept but the entry named.
  MoxImport::PruneCache(f.Root(), 0, entryA);
  EXPECT_TRUE(fs::exists(a.cached.scenePath));
  EXPECT_TRUE(Entries(f.Root() + "/textures").empty());
}

}  // namespace
