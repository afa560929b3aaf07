// FileWatch in the browser build. A page's files are the ones it fetched before the program
// started, and nothing writes them afterwards, so there is nothing to watch: Add takes the
// file as Linux would (a file, not a folder; its folder must be there) and Poll never reports a
// change. Live reload is the native programs' own.
#include "foundation/FileWatch.h"

#include <sys/stat.h>

FileWatch::FileWatch(uint32_t settleMs) : fd_(0), settleMs_(settleMs) {}

FileWatch::~FileWatch() = default;

void FileWatch::Clear() {
  folders_.clear();
  names_.clear();
  files_.clear();
}

int FileWatch::Add(const std::string& path, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (name.empty() || name == "." || name == ".." || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    if (error) *error = "cannot watch '" + path + "': it names a folder, not a file";
    return -1;
  }
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = "cannot watch '" + path + "': no folder '" + folder + "'";
    return -1;
  }
  files_.push_back({path, 0, false, false, false});
  return int(files_.size() - 1);
}

int64_t FileWatch::Now() { return 0; }

void FileWatch::CatchUp(int64_t) {}

void FileWatch::CatchUp(int64_t, uint64_t) {}

bool FileWatch::Poll() { return false; }

bool FileWatch::Poll(uint64_t) { return false; }

bool FileWatch::PollSettled(uint32_t) { return false; }

bool FileWatch::ChangedAgain() { return false; }

bool FileWatch::ChangedAgain(uint64_t) { return false; }

int64_t FileWatch::SettleLeft(uint64_t) const { return -1; }

int64_t FileWatch::DueInMs() const { return -1; }

int64_t FileWatch::DueInMs(uint64_t) const { return -1; }

bool FileWatch::Changed(int) const { return false; }

bool FileWatch::Watching(int id) const { return id >= 0 && size_t(id) < files_.size(); }
