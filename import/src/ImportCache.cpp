// The import caches: keys (xxHash's XXH3, 128 bits), entries written whole or not at all, the
// bound kept by removing the entries used longest ago.
//
// Sections: [KEYS] [FILES] [TEXTURES] [SCENES] [BOUND]
#include "import/ImportCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/Files.h"

namespace fs = std::filesystem;

namespace MoxImport {

namespace {

// Raised whenever the converter or the texture encoder changes what it makes from the same
// input, so that entries made by an older build are never taken.
constexpr uint32_t kFormatVersion = 1;

constexpr char kTextureMagic[8] = {'M', 'O', 'X', 'T', 'E', 'X', '1', '\0'};
constexpr size_t kTextureHeader = 8 + 4 * 3 + 8;  // magic, pixel type, width, height, checksum

// Largest source file hashed; larger ones are refused as the scene reader refuses them.
constexpr size_t kMaxHashedBytes = size_t(1) << 31;

bool Fail(std::string* why, const std::string& line) {
  if (why) *why = line;
  return false;
}

// ---------------------------------------------------------------------------------- [KEYS]

class Hasher {
 public:
  Hasher() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH3_128bits_reset(state_);
  }
  ~Hasher() { XXH3_freeState(state_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Add(const void* p, size_t n) { XXH3_128bits_update(state_, p, n); }
  // A text with its length, so that "ab" + "c" and "a" + "bc" differ.
  void Text(const std::string& s) {
    U64(s.size());
    Add(s.data(), s.size());
  }
  void U64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    Add(b, 8);
  }
  void F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    U64(u);
  }
  std::string Hex() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_);
    char out[33];
    std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64));
    return out;
  }

 private:
  XXH3_state_t* state_;
};

void AddOptions(Hasher& h, const ImportOptions& o) {
  h.U64(kFormatVersion);
  h.U64(uint64_t(o.textures));
  h.F64(o.fps);
  h.Text(o.clip);
  h.F64(o.scale);
  h.U64(o.strict ? 1 : 0);
  h.U64(o.maxTextureSize);
  h.U64(o.live ? 1 : 0);
}

// A file's content as a key part: its hash, or "missing" when it cannot be read.
std::string ContentOf(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!Files::ReadWholeFile(path, kMaxHashedBytes, &bytes, nullptr)) return "missing";
  Hasher h;
  h.Add(bytes.data(), bytes.size());
  return h.Hex();
}

// --------------------------------------------------------------------------------- [FILES]

bool MakeFolder(const std::string& path, std::string* why) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec && !fs::is_directory(path)) return Fail(why, "cannot make the cache folder " + path + ": " + ec.message());
  return true;
}

std::string TempName(const std::string& folder) {
  static unsigned counter = 0;
  return folder + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(std::time(nullptr));
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Writes `parts` one after the other as `path`, whole or not at all.
bool WriteWhole(const std::string& path, std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
  const std::string temp = TempName(Files::ContainingFolder(path));
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& part : parts) ok = ok && WriteAll(fd, part.first, part.second);
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Marks an entry used now, for the bound.
void Touch(const std::string& path) { utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// ------------------------------------------------------------------------------ [TEXTURES]

std::string CacheRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/moxplayer";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.cache/moxplayer";
  return "";
}

std::string TextureCacheIn(const std::string& root) {
  if (root.empty()) return "";
  const std::string folder = root + "/textures";
  return MakeFolder(folder, nullptr) ? folder : "";
}

std::string TextureKey(const uint8_t* bytes, size_t size, uint32_t texelsWide, uint32_t texelsHigh, int role,
                       const ImportOptions& options) {
  Hasher h;
  h.Text("texture");
  h.U64(kFormatVersion);
  h.U64(uint64_t(options.textures));
  h.U64(options.maxTextureSize);
  h.U64(uint64_t(role));
  h.U64(texelsWide);
  h.U64(texelsHigh);
  h.Add(bytes, size);
  return h.Hex();
}

bool FindCachedTexture(const std::string& folder, const std::string& key, uint32_t* pixelType, uint32_t* width,
                       uint32_t* height, std::vector<uint8_t>* file) {
  std::vector<uint8_t> bytes;
  const std::string path = folder + "/" + key + ".tex";
  if (folder.empty() || !Files::ReadWholeFile(path, kMaxHashedBytes, &bytes, nullptr)) return false;
  if (bytes.size() < kTextureHeader || std::memcmp(bytes.data(), kTextureMagic, 8) != 0) return false;
  uint64_t sum = 0;
  for (int i = 0; i < 8; ++i) sum |= uint64_t(bytes[20 + i]) << (8 * i);
  if (XXH3_64bits(bytes.data() + kTextureHeader, bytes.size() - kTextureHeader) != sum) return false;
  *pixelType = GetU32(bytes.data() + 8);
  *width = GetU32(bytes.data() + 12);
  *height = GetU32(bytes.data() + 16);
  file->assign(bytes.begin() + long(kTextureHeader), bytes.end());
  return true;
}

void StoreCachedTextures(const std::string& folder, const ConvertedScene& converted, const ImportSummary& summary) {
  StoreCachedTextures(folder, ViewOf(converted), summary);
}

void StoreCachedTextures(const std::string& folder, const ConvertedSceneView& converted, const ImportSummary& summary) {
  if (folder.empty()) return;
  for (const ConvertedTextureView& t : converted.textures) {
    if (t.cacheKey.empty()) continue;
    auto s = std::find_if(summary.textures.begin(), summary.textures.end(),
                          [&](const TextureSummary& x) { return x.file == t.fileName; });
    if (s == summary.textures.end()) continue;
    uint8_t header[kTextureHeader];
    std::memcpy(header, kTextureMagic, 8);
    PutU32(header + 8, s->pixelType);
    PutU32(header + 12, s->width);
    PutU32(header + 16, s->height);
    const uint64_t sum = XXH3_64bits(t.bytes, t.size);
    for (int i = 0; i < 8; ++i) header[20 + i] = uint8_t(sum >> (8 * i));
    WriteWhole(folder + "/" + t.cacheKey + ".tex", {{header, sizeof header}, {t.bytes, t.size}});
  }
}

// -------------------------------------------------------------------------------- [SCENES]

namespace {

// The key of an import: the first key (source and options) and the content of every file read.
std::string ContentKey(const std::string& firstKey, const std::vector<std::string>& files) {
  Hasher h;
  h.Text(firstKey);
  for (const std::string& f : files) {
    h.Text(f);
    h.Text(ContentOf(f));
  }
  return h.Hex();
}

std::vector<std::string> ReadList(const std::string& path) {
  std::vector<std::string> lines;
  std::string text;
  if (!Files::ReadWholeFile(path, 1 << 20, &text, nullptr)) return lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The moment from which a change of a file counts as made while the import read it: the second
// tick of the coarse real-time clock from now, waited for (two ticks, a few milliseconds). The
// file system stamps with that clock or, for a file whose stamps were looked at since its last
// change, with the fine one, which may run up to a tick ahead of the coarse clock's next
// reading: a file changed before this call, even by the save that led to the import, is
// stamped before the second tick, and one changed after it at that tick or later.
timespec StartTick() {
  timespec res{};
  if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0 || res.tv_sec > 0) res = {0, 10000000};
  const timespec step{0, std::max<long>(res.tv_nsec / 8, 100000)};
  timespec last{};
  clock_gettime(CLOCK_REALTIME_COARSE, &last);
  int ticks = 0;
  for (int i = 0; i < 2000 && ticks < 2; ++i) {  // some forty ticks at most, were the clock to stall
    nanosleep(&step, nullptr);
    timespec t{};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    if (!SameTime(t, last)) ++ticks;
    last = t;
  }
  return last;
}

// Whether every file was last changed before `start` (StartTick): none changed while the import
// read it. Both stamps count: the content's (which a writer may set back), and the status
// change's, which a file renamed into place gets at the rename while its content keeps the
// stamp of its writing.
bool UnchangedSince(const std::vector<std::string>& files, const timespec& start) {
  auto from = [&start](const timespec& t) {
    return t.tv_sec > start.tv_sec || (t.tv_sec == start.tv_sec && t.tv_nsec >= start.tv_nsec);
  };
  for (const std::string& f : files) {
    struct stat st;
    if (stat(f.c_str(), &st) != 0) continue;  // gone: the key says "missing" next time
    if (from(st.st_mtim) || from(st.st_ctim)) return false;
  }
  return true;
}

}  // namespace

bool ImportThroughCache(const std::string& root, const std::string& inPath, const ImportOptions& options,
                        const ChildLimits& limits, const WarningSink& warn, CachedScene* out, std::string* why,
                        KeptImporter* kept) {
  *out = CachedScene();
  if (root.empty()) return Fail(why, "no cache folder: neither XDG_CACHE_HOME nor HOME is set");
  if (!CheckOptions(options, why)) return false;
  const std::string scenes = root + "/scenes";
  if (!MakeFolder(scenes, why)) return false;

  // The path made absolute, so that the files the import reads are named the same from anywhere.
  char* real = realpath(inPath.c_str(), nullptr);
  if (!real) return Fail(why, "cannot read " + inPath + ": " + std::strerror(errno));
  const std::string source = real;
  std::free(real);
  const std::string sceneName = Files::WithoutExtension(Files::Name(source)) + ".MOX";

  const timespec start = StartTick();
  std::vector<uint8_t> bytes;
  if (!Files::ReadWholeFile(source, kMaxHashedBytes, &bytes, why)) return false;
  Hasher first;
  first.Text("scene");
  first.Text(source);
  AddOptions(first, options);
  first.Add(bytes.data(), bytes.size());
  const std::string firstKey = first.Hex();
  bytes = std::vector<uint8_t>();
  const std::string listPath = scenes + "/" + firstKey + ".files";

  // A hit: the files the last import read are all as they were then.
  const std::vector<std::string> listed = ReadList(listPath);
  if (!listed.empty() || fs::exists(listPath)) {
    const std::string entry = scenes + "/" + ContentKey(firstKey, listed);
    struct stat st;
    if (stat((entry + "/" + sceneName).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      Touch(entry);
      Touch(listPath);
      out->scenePath = entry + "/" + sceneName;
      out->files = {source};
      out->files.insert(out->files.end(), listed.begin(), listed.end());
      out->summary.filesRead = out->files;
      out->hit = true;
      return true;
    }
  }

  ImportOptions withCache = options;
  withCache.textureCache = TextureCacheIn(root);
  const std::string temp = TempName(scenes);
  if (!MakeFolder(temp, why)) return false;
  ImportSummary summary;
  const std::string outPath = temp + "/" + sceneName;
  if (!(kept ? kept->Import(source, outPath, withCache, warn, &summary, why)
             : ImportSceneConfined(source, outPath, withCache, limits, warn, &summary, why))) {
    RemoveTree(temp);
    return false;
  }
  std::vector<std::string> read;  // the files besides the source
  for (const std::string& f : summary.filesRead)
    if (f != source) read.push_back(f);
  std::vector<std::string> all = {source};
  all.insert(all.end(), read.begin(), read.end());

  std::string entry;
  if (UnchangedSince(all, start)) {
    entry = scenes + "/" + ContentKey(firstKey, read);
    if (rename(temp.c_str(), entry.c_str()) != 0) {
      // Another process stored the same import meanwhile: the same files, so the same result.
      RemoveTree(temp);
      if (!fs::is_directory(entry)) return Fail(why, "cannot write the cache entry " + entry + ": " + std::strerror(errno));
    }
    std::string list;
    for (const std::string& f : read) list += f + "\n";
    WriteWhole(listPath, {{reinterpret_cast<const uint8_t*>(list.data()), list.size()}});
    out->kept = true;
  } else {
    entry = scenes + "/.live-" + std::to_string(getpid());
    RemoveTree(entry);
    if (rename(temp.c_str(), entry.c_str()) != 0) {
      RemoveTree(temp);
      return Fail(why, "cannot write the cache entry " + entry + ": " + std::strerror(errno));
    }
  }
  out->scenePath = entry + "/" + sceneName;
  out->files = all;
  out->summary = summary;
  PruneCache(root, kDefaultCacheBytes, entry);
  return true;
}

// --------------------------------------------------------------------------------- [BOUND]

void PruneCache(const std::string& root, uint64_t maxBytes, const std::string& keep) {
  struct Entry {
    fs::file_time_type used;
    uint64_t bytes;
    std::string path;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  const auto now = fs::file_time_type::clock::now();
  for (const char* part : {"/scenes", "/textures"}) {
    std::error_code ec;
    for (fs::directory_iterator it(root + part, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string path = it->path().string();
      const std::string name = it->path().filename().string();
      std::error_code e2;
      const fs::file_time_type used = fs::last_write_time(it->path(), e2);
      if (e2) continue;
      if (name.rfind(".tmp-", 0) == 0) {
        // A temporary of an import that is running, or was killed: an hour is far beyond any import.
        if (now - used > std::chrono::hours(1)) RemoveTree(path);
        continue;
      }
      if (name.rfind(".live-", 0) == 0) {
        const long pid = std::strtol(name.c_str() + 6, nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) RemoveTree(path);
        continue;
      }
      uint64_t bytes = 0;
      if (it->is_directory(e2)) {
        for (fs::directory_iterator f(it->path(), e2), fend; !e2 && f != fend; f.increment(e2)) {
          std::error_code e3;
          const uintmax_t n = f->file_size(e3);
          if (!e3) bytes += n;
        }
      } else {
        const uintmax_t n = it->file_size(e2);
        if (!e2) bytes = n;
      }
      total += bytes;
      if (path != keep) entries.push_back({used, bytes, path});
    }
  }
  if (total <= maxBytes) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& e : entries) {
    if (total <= maxBytes) break;
    // Out of the way first, so that nobody finds a folder half removed.
    const std::string gone = TempName(Files::ContainingFolder(e.path));
    if (rename(e.path.c_str(), gone.c_str()) != 0) continue;
    RemoveTree(gone);
    total -= std::min(total, e.bytes);
  }
}

}  // namespace MoxImport
