// ImportCache: imports kept on disk, so that showing a source file again, or again after a
// change to one of its textures, does not convert or encode what did not change.
//
// Two caches share one folder, CacheRoot() ($XDG_CACHE_HOME/moxplayer, ~/.cache/moxplayer
// when that is unset):
//   scenes/    whole imports: a folder per import holding the MOX file and its textures, named
//              by a hash of the source's path and content, the import options and the content
//              of every file the import read (buffers, pictures); beside them one small
//              "<key>.files" list per source and options, naming the files the last import read
//   textures/  encoded textures, one file each, named by a hash of the picture's bytes as
//              stored (the file, or the embedded data), its role and the encoding options
//
// Soundness: every entry appears whole or not at all (written under a temporary name, then
// renamed into place), so an import killed half way leaves only a temporary that is never
// taken and is removed later. Texture entries carry a checksum of their bytes; a damaged one
// is a miss. An import during which one of its files changed (a save in progress) is shown
// but not kept: it goes to a folder of this process's own (".live-PID"), replaced by the next.
//
// Bounds: after each import the caches are cut back to kDefaultCacheBytes, the entries used
// longest ago first (a hit marks an entry used). Everything in the folder may also be removed
// at any time (rm -r ~/.cache/moxplayer); a program showing a scene has it in memory.
//
// Use:
//     MoxImport::CachedScene cached;
//     std::string why;
//     if (!MoxImport::ImportThroughCache(MoxImport::CacheRoot(), "robot.gltf", options, limits,
//                                        warn, &cached, &why)) ...why...
//     // cached.scenePath: the MOX file to load; cached.files: what to watch for changes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/ConfinedChild.h"
#include "import/MoxImport.h"

namespace MoxImport {

constexpr uint64_t kDefaultCacheBytes = uint64_t(1) << 30;

// $XDG_CACHE_HOME/moxplayer when XDG_CACHE_HOME is an absolute path, else $HOME/.cache/moxplayer;
// empty when neither is set. The folder need not exist yet.
std::string CacheRoot();
// The texture cache inside a root (for ImportOptions::textureCache), made when missing; empty
// (no texture cache) when it cannot be made.
std::string TextureCacheIn(const std::string& root);

// The cache key of an encoded texture: the picture's bytes as stored (a file, or embedded data
// with its texel size when it is raw BGRA), the role and the options that change the encoding.
std::string TextureKey(const uint8_t* bytes, size_t size, uint32_t texelsWide, uint32_t texelsHigh, int role,
                       const ImportOptions& options);
// The texture stored under `key` in `folder`; false when there is none or it is damaged.
bool FindCachedTexture(const std::string& folder, const std::string& key, uint32_t* pixelType, uint32_t* width,
                       uint32_t* height, std::vector<uint8_t>* file);
// Stores the textures of a conversion that carry a cache key (those encoded by it) in `folder`,
// each whole or not at all. A texture that cannot be stored is only not cached.
void StoreCachedTextures(const std::string& folder, const ConvertedScene& converted, const ImportSummary& summary);
void StoreCachedTextures(const std::string& folder, const ConvertedSceneView& converted, const ImportSummary& summary);

struct CachedScene {
  std::string scenePath;            // the MOX file to load (its textures beside it)
  std::vector<std::string> files;   // the source first, then every file the import read
  bool hit = false;                 // taken from the cache: nothing was imported
  bool kept = false;                // imported and kept for later (false on a hit, or a file
                                    // changed while it was read: the result is shown, not kept)
  ImportSummary summary;            // of the import (on a hit: only filesRead)
};

// The MOX scene of the source `inPath`: from the cache when the source, the options and every
// file the last import of them read are unchanged; otherwise imported in a confined child
// (textures from the texture cache where their pictures are unchanged), stored, and the cache
// cut back to its bound. False with one line when the source cannot be read or imported, or
// the cache folder cannot be made or written. With `kept`, the import runs in its kept child
// (then `limits` are the ones it was made with).
bool ImportThroughCache(const std::string& root, const std::string& inPath, const ImportOptions& options,
                        const ChildLimits& limits, const WarningSink& warn, CachedScene* out, std::string* why,
                        KeptImporter* kept = nullptr);

// Cuts the caches in `root` back to maxBytes, removing the entries used longest ago first and
// never the one named `keep`; removes temporaries left by killed imports and the live folders
// of processes that ended.
void PruneCache(const std::string& root, uint64_t maxBytes, const std::string& keep = "");

}  // namespace MoxImport
