// A small BGZF writer for tests: the text cut into pieces of at most
// `piece` bytes, each a gzip member with the BC extra field that gives its
// size, then the empty end-of-file member, as bgzip writes them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace orvex::test {

inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One BGZF member holding `data` (at most 65536 bytes).
inline std::string bgzf_member(const std::string& data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string body(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(body.data());
  z.avail_out = static_cast<uInt>(body.size());
  deflate(&z, Z_FINISH);
  body.resize(z.total_out);
  deflateEnd(&z);
  std::string m = {'\x1f', '\x8b', '\x08', '\x04', 0, 0, 0, 0, 0, '\xff'};
  put16(m, 6);
  m += "BC";
  put16(m, 2);
  put16(m, static_cast<uint32_t>(12 + 6 + body.size() + 8 - 1));
  m += body;
  put32(m, static_cast<uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  put32(m, static_cast<uint32_t>(data.size()));
  return m;
}

inline std::string bgzf_of(const std::string& text, size_t piece = 65280) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += piece) out += bgzf_member(text.substr(at, piece));
  return out + bgzf_member("");
}

inline void write_bgzf(const std::string& path, const std::string& text, size_t piece = 65280) {
  std::ofstream(path, std::ios::binary) << bgzf_of(text, piece);
}

// An ordinary gzip member of `text` (zlib's gzip wrapper).
inline std::string gzip_member(const std::string& text, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace orvex::test
