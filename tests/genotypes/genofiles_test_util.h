// Temporary directories and hand-made fixture files (plain, gzip and
// bgzip-style members with an extra field) for the genotype-file tests.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/bgzf_writer.h"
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
using orvex::test::bgzf_member;

// bgzip-style file: the text split into two members plus an empty end member.
inline void write_bgzip(const std::string& path, const std::string& text) {
  const size_t half = text.size() / 2;
  write_file(path, bgzf_member(text.substr(0, half)) + bgzf_member(text.substr(half)) + bgzf_member(""));
}

}  // namespace genofiles_test
