// Temporary directories and hand-made fixture files (plain, gzip and
// bgzip-style members with an extra field) for the genotype-file tests.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "../common/test_files.h"

namespace genofiles_test {

// A fresh folder under the system temporary directory, removed afterwards.
class TempDir : public orvex::test::TempDir {
 public:
  TempDir() : orvex::test::TempDir("orvex_genofiles_") {}
};

using orvex::test::read_file;
using orvex::test::write_file;

inline void write_gzip(const std::string& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb6");
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

// One gzip member with an extra field "BC" (the bgzip layout).
inline std::string bgzf_member(const std::string& text) {
  std::vector<unsigned char> out(compressBound(text.size()) + 64);
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t clen = z.total_out;
  deflateEnd(&z);
  std::string m;
  const unsigned char head[] = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 6, 0, 'B', 'C', 2, 0};
  m.append(reinterpret_cast<const char*>(head), sizeof head);
  const size_t bsize = sizeof head + 2 + clen + 8 - 1;
  m.push_back(static_cast<char>(bsize & 255));
  m.push_back(static_cast<char>(bsize >> 8));
  m.append(reinterpret_cast<const char*>(out.data()), clen);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((crc >> (8 * i)) & 255));
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((text.size() >> (8 * i)) & 255));
  return m;
}

// bgzip-style file: the text split into two members plus an empty end member.
inline void write_bgzip(const std::string& path, const std::string& text) {
  const size_t half = text.size() / 2;
  write_file(path, bgzf_member(text.substr(0, half)) + bgzf_member(text.substr(half)) + bgzf_member(""));
}

}  // namespace genofiles_test
