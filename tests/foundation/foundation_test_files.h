// Test helpers: a temporary folder with files written by the test, and a capture of what the
// process writes to standard error.
#ifndef TESTS_FOUNDATION_TEST_FILES_H
#define TESTS_FOUNDATION_TEST_FILES_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mox-foundation-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "could not create a temporary folder";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "could not write " << name;
  }
  void MakeDir(const std::string& name) const {
    std::filesystem::create_directories(path_ + "/" + name);
  }

private:
  std::string path_;
};

// Redirects file descriptor 2 into a temporary file while it lives; Take returns what was
// written since the last Take.
class StderrCapture {
public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    if (file_ != nullptr) dup2(fileno(file_), 2);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    if (file_ != nullptr) std::fclose(file_);
  }
  std::string Take() {
    std::fflush(stderr);
    std::string text;
    if (file_ == nullptr) return text;
    std::fseek(file_, static_cast<long>(taken_), SEEK_SET);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    taken_ += text.size();
    return text;
  }

private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  size_t taken_ = 0;
};

#endif  // TESTS_FOUNDATION_TEST_FILES_H
