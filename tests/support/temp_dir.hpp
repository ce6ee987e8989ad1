#pragma once

#include <string>
#include <string_view>

namespace bidwatch::test {

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view content);
[[nodiscard]] std::string read_file(const std::string& path);
// Writes `content` to webapp/<path> below `dir`, creating the folders on the way.
void write_webapp_file(const TempDir& dir, const std::string& path, std::string_view content);
[[nodiscard]] bool file_exists(const std::string& path);

}  // namespace bidwatch::test
