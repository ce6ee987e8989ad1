/*
 * Gives tests a directory of their own and small helpers to write and read whole files in it. The
 * TempDir object owns the directory from constructor to destructor, so paths taken from it are of
 * use only while it lives.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bidwatch::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bidwatch-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be writable and holds the real
  // path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void write_webapp_file(const TempDir& dir, const std::string& path, std::string_view content) {
  const std::filesystem::path full = std::filesystem::path(dir.path()) / "webapp" / path;
  std::filesystem::create_directories(full.parent_path());
  write_file(full.string(), content);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened reads as empty text, just like an empty file.
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace bidwatch::test
