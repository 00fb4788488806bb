// Generates a livestock data set for orvex runs and tests: a multi-generation
// pedigree, genotypes dropped along it with recombination, the side files of a
// run, and a "truth" file that lists every fault planted in the data.
//
// The tool depends on the C++ standard library and zlib only, so that it can
// produce data for any build of the program. It is deterministic for a given
// seed. Genotypes are held as 2-bit codes (a 200,000 x 50,000 set takes 2.5 GB)
// and the marker file is streamed out line by line.
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "genotypes/packed_code.h"
#include "runtime/lanes.h"

namespace {

// ---------------------------------------------------------------- random numbers

// xoshiro256** seeded through splitmix64: fast, and the same stream on every
// platform, which keeps a data set reproducible from its seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    uint64_t z = seed;
    for (uint64_t& w : s_) w = splitmix(z);
  }
  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform in (0, 1]: safe under a logarithm.
  double uniform_open0() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }
  // Uniform integer in [0, n), n > 0.
  int64_t below(int64_t n) { return static_cast<int64_t>(uniform() * static_cast<double>(n)); }
  bool chance(double p) { return uniform() < p; }
  int poisson(double mean) {
    const double limit = std::exp(-mean);
    int k = 0;
    double prod = uniform_open0();
    while (prod > limit && k < 1000) {
      ++k;
      prod *= uniform_open0();
    }
    return k;
  }
  // Number of failures before the first success of probability p (p in (0, 1]).
  int64_t geometric(double p) {
    if (p >= 1.0) return 0;
    const double g = std::floor(std::log(uniform_open0()) / std::log1p(-p));
    return g > 9.0e18 ? INT64_MAX / 2 : static_cast<int64_t>(g);
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static uint64_t splitmix(uint64_t& z) {
    z += 0x9E3779B97F4A7C15ULL;
    uint64_t x = z;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }
  uint64_t s_[4];
};

// ---------------------------------------------------------------- options

struct Options {
  std::string out = ".";
  int64_t animals = 1000;  // lines of the marker file (duplicates included)
  int64_t markers = 2000;
  int64_t chromosomes = 0;        // 0: from the number of markers
  int64_t ungenotyped = -1;       // pedigree animals without genotypes; -1: half the genotyped
  int64_t years = 10;             // birth years after the founders
  int64_t progeny_per_sire = 40;  // mean progeny of a sire in one year
  uint64_t seed = 1;
  bool gzip = false;
  int gzip_level = 1;
  bool pack32 = false;         // the genotypes as a packed binary store instead of the marker file
  double unknown_sire = 0.05;  // recorded sire unknown although the animal has one
  double unknown_dam = 0.03;
  double min_founder_maf = 0.02;
  double marker_missing_max = 0.02;  // per-marker missing rate drawn from U(0, max)
  double animal_missing_max = 0.02;  // per-animal missing rate drawn from U(0, max)
  double error_rate = 0.0005;        // genotyping errors per genotype
  int64_t monomorphic = 0;
  int64_t low_call_markers = 0;
  int64_t low_call_animals = 0;
  int64_t duplicates = 0;
  int64_t wrong_sires = 0;
  int64_t missing_parents = 0;
  int64_t loops = 0;
  int64_t sire_as_dam = 0;
};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "orvex_simulate: %s\n", text.c_str());
  std::exit(2);
}

const char* kUsage =
    "usage: orvex_simulate [options]\n"
    "  --out DIR                 output folder, created when missing (default .)\n"
    "  --animals N               lines of the marker file, duplicates included (1000)\n"
    "  --markers M               markers per line (2000)\n"
    "  --chromosomes C           chromosomes (default markers/200, 1 to 29)\n"
    "  --ungenotyped K           pedigree animals without genotypes (default animals/2)\n"
    "  --years Y                 birth years after the founders (10)\n"
    "  --progeny-per-sire P      mean progeny of a sire in one year (40)\n"
    "  --seed S                  random seed (1)\n"
    "  --gzip | --no-gzip        write the marker file gzip-compressed (off)\n"
    "  --gzip-level L            compression level 1..9 (1)\n"
    "  --pack32                  write the genotypes as the packed store genotypes.txt.pack32 instead of\n"
    "                            the marker file (a quarter of the text's size; read by the identity\n"
    "                            benchmark as its cache of genotypes.txt)\n"
    "  --unknown-sire R          share of recorded sires left unknown (0.05)\n"
    "  --unknown-dam R           share of recorded dams left unknown (0.03)\n"
    "  --min-founder-maf R       founder frequencies lie in [R, 1-R] (0.02)\n"
    "  --marker-missing-max R    per-marker missing rate from U(0,R) (0.02)\n"
    "  --animal-missing-max R    per-animal missing rate from U(0,R) (0.02)\n"
    "  --error-rate R            genotyping errors per genotype (0.0005)\n"
    "  --monomorphic K           monomorphic markers (0)\n"
    "  --low-call-markers K      markers with call rate 0.4-0.8 (0)\n"
    "  --low-call-animals K      animals with call rate 0.5-0.8 (0)\n"
    "  --duplicates K            animals genotyped again under another identifier (0)\n"
    "  --wrong-sires K           progeny recorded with a wrong genotyped sire (0)\n"
    "  --missing-parents K       parents without a pedigree line of their own (0)\n"
    "  --loops K                 pedigree loops: an animal recorded as its descendant's progeny (0)\n"
    "  --sire-as-dam K           sires also recorded as a dam (0)\n"
    "  --faults                  plant about 1 % of faulty markers and animals of each kind but loops\n"
    "                            (give --animals and --markers before it; later options override it)\n"
    "Files: genotypes.txt[.gz|.pack32] xrefid.txt map.txt pedigree.txt pedigree_renum.txt freq.txt truth.txt\n";

int64_t parse_int(std::string_view name, std::string_view v, int64_t lo, int64_t hi) {
  int64_t x = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), x);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || x < lo || x > hi) {
    fail(std::string(name) + ": expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ", got '" + std::string(v) + "'");
  }
  return x;
}

double parse_rate(std::string_view name, std::string_view v, double hi) {
  char* end = nullptr;
  const std::string s(v);
  const double x = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size() || !(x >= 0.0) || x > hi) {
    fail(std::string(name) + ": expected a number from 0 to " + std::to_string(hi) + ", got '" + s + "'");
  }
  return x;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) fail(std::string(a) + ": value missing");
      return argv[++i];
    };
    constexpr int64_t kBig = int64_t{1} << 40;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--out") {
      o.out = std::string(value());
    } else if (a == "--animals") {
      o.animals = parse_int(a, value(), 2, 100000000);
    } else if (a == "--markers") {
      o.markers = parse_int(a, value(), 1, 10000000);
    } else if (a == "--chromosomes") {
      o.chromosomes = parse_int(a, value(), 1, 1000);
    } else if (a == "--ungenotyped") {
      o.ungenotyped = parse_int(a, value(), 0, 1000000000);
    } else if (a == "--years") {
      o.years = parse_int(a, value(), 1, 1000);
    } else if (a == "--progeny-per-sire") {
      o.progeny_per_sire = parse_int(a, value(), 1, 1000000);
    } else if (a == "--seed") {
      o.seed = static_cast<uint64_t>(parse_int(a, value(), 0, INT64_MAX));
    } else if (a == "--gzip") {
      o.gzip = true;
    } else if (a == "--no-gzip") {
      o.gzip = false;
    } else if (a == "--pack32") {
      o.pack32 = true;
    } else if (a == "--gzip-level") {
      o.gzip_level = static_cast<int>(parse_int(a, value(), 1, 9));
    } else if (a == "--unknown-sire") {
      o.unknown_sire = parse_rate(a, value(), 1.0);
    } else if (a == "--unknown-dam") {
      o.unknown_dam = parse_rate(a, value(), 1.0);
    } else if (a == "--min-founder-maf") {
      o.min_founder_maf = parse_rate(a, value(), 0.5);
    } else if (a == "--marker-missing-max") {
      o.marker_missing_max = parse_rate(a, value(), 1.0);
    } else if (a == "--animal-missing-max") {
      o.animal_missing_max = parse_rate(a, value(), 1.0);
    } else if (a == "--error-rate") {
      o.error_rate = parse_rate(a, value(), 0.5);
    } else if (a == "--monomorphic") {
      o.monomorphic = parse_int(a, value(), 0, kBig);
    } else if (a == "--low-call-markers") {
      o.low_call_markers = parse_int(a, value(), 0, kBig);
    } else if (a == "--low-call-animals") {
      o.low_call_animals = parse_int(a, value(), 0, kBig);
    } else if (a == "--duplicates") {
      o.duplicates = parse_int(a, value(), 0, kBig);
    } else if (a == "--wrong-sires") {
      o.wrong_sires = parse_int(a, value(), 0, kBig);
    } else if (a == "--missing-parents") {
      o.missing_parents = parse_int(a, value(), 0, kBig);
    } else if (a == "--loops") {
      o.loops = parse_int(a, value(), 0, kBig);
    } else if (a == "--sire-as-dam") {
      o.sire_as_dam = parse_int(a, value(), 0, kBig);
    } else if (a == "--faults") {
      o.monomorphic = std::max<int64_t>(1, o.markers / 100);
      o.low_call_markers = std::max<int64_t>(1, o.markers / 100);
      o.low_call_animals = std::max<int64_t>(1, o.animals / 100);
      o.duplicates = o.animals >= 4 ? std::max<int64_t>(1, o.animals / 100) : 0;
      o.wrong_sires = std::max<int64_t>(1, o.animals / 100);
      o.missing_parents = std::max<int64_t>(1, o.animals / 200);
    } else {
      fail("unknown option '" + std::string(a) + "' (see --help)");
    }
  }
  if (o.pack32 && o.gzip) fail("--pack32 and --gzip exclude each other");
  if (o.duplicates >= o.animals / 2) fail("--duplicates must be below half of --animals");
  if (o.monomorphic + o.low_call_markers > o.markers) fail("more planted markers than markers");
  if (o.chromosomes == 0) o.chromosomes = std::clamp<int64_t>(o.markers / 200, 1, 29);
  if (o.chromosomes > o.markers) o.chromosomes = o.markers;
  return o;
}

// ---------------------------------------------------------------- output

// A text file written under a temporary name and renamed when complete, so a
// stopped run leaves nothing that looks like a finished file.
class OutFile {
 public:
  OutFile(const std::string& path, bool gzip, int level) : path_(path), tmp_(path + ".tmp"), gzip_(gzip) {
    if (gzip_) {
      const std::string mode = "wb" + std::to_string(level);
      gz_ = gzopen(tmp_.c_str(), mode.c_str());
      if (gz_ == nullptr) fail("cannot create " + tmp_);
      gzbuffer(gz_, 1 << 20);
    } else {
      f_ = std::fopen(tmp_.c_str(), "wb");
      if (f_ == nullptr) fail("cannot create " + tmp_);
    }
    buf_.reserve(kFlush + 4096);
  }
  ~OutFile() {
    if (f_ != nullptr) std::fclose(f_);
    if (gz_ != nullptr) gzclose(gz_);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void put(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kFlush) flush();
  }
  void put(int64_t v) {
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    put(std::string_view(tmp, static_cast<size_t>(r.ptr - tmp)));
  }
  void put_fixed(double v, int decimals) {
    char tmp[64];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, decimals);
    put(std::string_view(tmp, static_cast<size_t>(r.ptr - tmp)));
  }
  // Big pieces (a marker-file line) go out directly.
  void put_large(const char* data, size_t n) {
    flush();
    write(data, n);
  }
  void close() {
    flush();
    bool ok = true;
    if (gzip_) {
      ok = gzclose(gz_) == Z_OK;
      gz_ = nullptr;
    } else {
      ok = std::fclose(f_) == 0;
      f_ = nullptr;
    }
    if (!ok) fail("cannot write " + tmp_);
    std::error_code ec;
    std::filesystem::rename(tmp_, path_, ec);
    if (ec) fail("cannot rename " + tmp_ + " to " + path_);
  }

 private:
  static constexpr size_t kFlush = 1 << 20;
  void flush() {
    if (!buf_.empty()) write(buf_.data(), buf_.size());
    buf_.clear();
  }
  void write(const char* data, size_t n) {
    if (n == 0) return;
    bool ok;
    if (gzip_) {
      ok = gzwrite(gz_, data, static_cast<unsigned>(n)) == static_cast<int>(n);
    } else {
      ok = std::fwrite(data, 1, n, f_) == n;
    }
    if (!ok) fail("cannot write " + tmp_);
  }
  std::string path_, tmp_;
  bool gzip_;
  FILE* f_ = nullptr;
  gzFile gz_ = nullptr;
  std::string buf_;
};

// ---------------------------------------------------------------- pedigree

struct Animal {
  int64_t sire = -1;  // true parents (index), -1 for founders
  int64_t dam = -1;
  int64_t rec_sire = -1;  // recorded parents as written to the pedigree
  int64_t rec_dam = -1;
  int32_t year = 0;
  bool male = false;
  int64_t line = -1;  // marker-file line (0-based) when genotyped
};

struct Pedigree {
  std::vector<Animal> a;
  int64_t founders = 0;
};

// Founders in year 0, then births year by year: each year's sires are a few
// males of earlier years (used with Zipf-like popularity, so a handful of
// sires have many progeny), dams are females of the eight previous years, and
// generations overlap through parents of several ages.
Pedigree make_pedigree(const Options& o, int64_t total, Rng& rng) {
  Pedigree ped;
  const int64_t founders = std::clamp<int64_t>(total / 8, 4, total);
  ped.founders = founders;
  ped.a.resize(static_cast<size_t>(total));
  for (int64_t i = 0; i < founders; ++i) {
    ped.a[i].male = (i % 2 == 0);  // both sexes among the founders, whatever their number
    ped.a[i].year = 0;
  }
  const int64_t births = total - founders;
  int64_t next = founders;
  for (int64_t y = 1; y <= o.years && next < total; ++y) {
    const int64_t n_year = (y == o.years) ? total - next : births / o.years;
    if (n_year <= 0) continue;
    std::vector<int64_t> males, females;
    for (int64_t i = 0; i < next; ++i) {
      const Animal& x = ped.a[i];
      if (x.year >= y) continue;
      if (x.male && y - x.year <= 6) males.push_back(i);
      if (!x.male && y - x.year <= 8) females.push_back(i);
    }
    if (males.empty() || females.empty()) {
      for (int64_t i = 0; i < n_year; ++i) {
        ped.a[next].year = static_cast<int32_t>(y);
        ped.a[next].male = rng.chance(0.5);
        ++next;
      }
      continue;
    }
    const int64_t n_sires = std::clamp<int64_t>(n_year / o.progeny_per_sire, 1, static_cast<int64_t>(males.size()));
    std::vector<int64_t> sires;
    for (int64_t k = 0; k < n_sires; ++k) {  // distinct sires by partial shuffle
      const int64_t j = k + rng.below(static_cast<int64_t>(males.size()) - k);
      std::swap(males[k], males[j]);
      sires.push_back(males[k]);
    }
    std::vector<double> cum(sires.size());
    double s = 0;
    for (size_t k = 0; k < sires.size(); ++k) cum[k] = (s += 1.0 / static_cast<double>(k + 1));
    for (int64_t i = 0; i < n_year; ++i) {
      Animal& x = ped.a[next];
      const double u = rng.uniform() * s;
      const size_t k = static_cast<size_t>(std::upper_bound(cum.begin(), cum.end(), u) - cum.begin());
      x.sire = sires[std::min(k, sires.size() - 1)];
      x.dam = females[rng.below(static_cast<int64_t>(females.size()))];
      x.year = static_cast<int32_t>(y);
      x.male = rng.chance(0.5);
      x.rec_sire = rng.chance(o.unknown_sire) ? -1 : x.sire;
      x.rec_dam = rng.chance(o.unknown_dam) ? -1 : x.dam;
      ++next;
    }
  }
  return ped;
}

// ---------------------------------------------------------------- genotypes

// Genotypes as 2-bit codes, one row per marker-file line: 0, 1, 2 copies of
// the counted allele, 3 missing.
class GenotypeMatrix {
 public:
  GenotypeMatrix(int64_t rows, int64_t cols)
      : bytes_per_row_((cols + 3) / 4), data_(static_cast<size_t>(rows * bytes_per_row_), 0) {}
  int get(int64_t r, int64_t c) const {
    return (data_[static_cast<size_t>(r * bytes_per_row_ + c / 4)] >> (2 * (c % 4))) & 3;
  }
  void set(int64_t r, int64_t c, int v) {
    uint8_t& b = data_[static_cast<size_t>(r * bytes_per_row_ + c / 4)];
    const int sh = static_cast<int>(2 * (c % 4));
    b = static_cast<uint8_t>((b & ~(3 << sh)) | (v << sh));
  }
  const uint8_t* row(int64_t r) const { return data_.data() + r * bytes_per_row_; }
  uint8_t* row(int64_t r) { return data_.data() + r * bytes_per_row_; }
  int64_t bytes_per_row() const { return bytes_per_row_; }

 private:
  int64_t bytes_per_row_;
  std::vector<uint8_t> data_;
};

struct Map {
  std::vector<int32_t> chr;        // per marker, 1-based chromosome
  std::vector<int64_t> pos;        // base pairs
  std::vector<int64_t> chr_start;  // first marker of each chromosome, plus the end
  std::vector<double> morgans;     // chromosome lengths
};

Map make_map(const Options& o, Rng& rng) {
  Map m;
  const int64_t c = o.chromosomes;
  m.chr.resize(static_cast<size_t>(o.markers));
  m.pos.resize(static_cast<size_t>(o.markers));
  m.chr_start.push_back(0);
  for (int64_t k = 0; k < c; ++k) {
    const int64_t first = o.markers * k / c;
    const int64_t last = o.markers * (k + 1) / c;
    // Longer chromosomes first, as in most livestock species; 1 cM per Mb.
    const int64_t length_bp = 160000000 - 100000000 * k / std::max<int64_t>(c, 1);
    m.morgans.push_back(static_cast<double>(length_bp) / 1.0e8);
    const int64_t n = last - first;
    for (int64_t j = 0; j < n; ++j) {  // one marker in each of n equal bins: sorted and distinct
      const int64_t lo = length_bp * j / n;
      const int64_t hi = length_bp * (j + 1) / n;
      m.chr[first + j] = static_cast<int32_t>(k + 1);
      m.pos[first + j] = 1 + lo + rng.below(std::max<int64_t>(hi - lo, 1));
    }
    m.chr_start.push_back(last);
  }
  return m;
}

// The haplotypes of an animal's parents, into cache ahead of its gametes.
void prefetch_parents(const Animal& x, const std::vector<uint64_t>& hap, int64_t words) {
  for (const int64_t p : {x.sire, x.dam}) {
    if (p < 0) continue;
    const uint64_t* h = hap.data() + p * 2 * words;
    for (int64_t w = 0; w < 2 * words; w += 8) __builtin_prefetch(h + w);
  }
}

// Gene dropping one chromosome at a time: each animal's two haplotypes as bit
// vectors, a gamete copying its parent's strands between crossovers drawn
// from a Poisson number of uniform positions (no interference).
void drop_genes(const Pedigree& ped, const Map& map, const std::vector<double>& freq,
                const std::vector<int64_t>& rows_of_line_source, GenotypeMatrix& g, Rng& rng) {
  const int64_t n = static_cast<int64_t>(ped.a.size());
  for (size_t k = 0; k + 1 < map.chr_start.size(); ++k) {
    const int64_t first = map.chr_start[k];
    const int64_t nm = map.chr_start[k + 1] - first;
    if (nm <= 0) continue;
    const int64_t words = (nm + 63) / 64;
    const double length = map.morgans[k];
    std::vector<uint64_t> hap(static_cast<size_t>(n * 2 * words), 0);
    std::vector<uint64_t> thresholds(static_cast<size_t>(nm));
    for (int64_t j = 0; j < nm; ++j) {
      const double p = freq[first + j];
      thresholds[j] = p >= 1.0 ? UINT64_MAX : static_cast<uint64_t>(p * 18446744073709551616.0);
    }
    std::vector<uint64_t> strand(static_cast<size_t>(words));
    std::vector<int64_t> cuts;
    for (int64_t i = 0; i < n; ++i) {
      if (i + 8 < n) prefetch_parents(ped.a[i + 8], hap, words);
      const Animal& x = ped.a[i];
      for (int h = 0; h < 2; ++h) {
        uint64_t* out = &hap[static_cast<size_t>((i * 2 + h) * words)];
        const int64_t parent = h == 0 ? x.sire : x.dam;
        if (parent < 0) {
          for (int64_t j = 0; j < nm; ++j) {
            if (thresholds[j] == UINT64_MAX || rng.next() < thresholds[j]) out[j / 64] |= uint64_t{1} << (j % 64);
          }
          continue;
        }
        // Strand mask: bit set where the gamete copies the parent's second haplotype.
        std::fill(strand.begin(), strand.end(), rng.chance(0.5) ? ~uint64_t{0} : 0);
        const int crossovers = rng.poisson(length);
        cuts.clear();
        for (int c = 0; c < crossovers; ++c) {
          const double at = rng.uniform() * length * 1.0e8;
          const int64_t bp = static_cast<int64_t>(at);
          cuts.push_back(std::lower_bound(map.pos.begin() + first, map.pos.begin() + first + nm, bp) -
                         (map.pos.begin() + first));
        }
        for (int64_t cut : cuts) {  // flip the strand from the cut to the end
          if (cut >= nm) continue;
          const int64_t w0 = cut / 64;
          strand[w0] ^= ~uint64_t{0} << (cut % 64);
          for (int64_t w = w0 + 1; w < words; ++w) strand[w] = ~strand[w];
        }
        const uint64_t* p0 = &hap[static_cast<size_t>((parent * 2) * words)];
        const uint64_t* p1 = p0 + words;
        for (int64_t w = 0; w < words; ++w) out[w] = (p0[w] & ~strand[w]) | (p1[w] & strand[w]);
      }
    }
    // Genotype codes 64 markers at a time: the sum of the two haplotype bits
    // is (h0 & h1, h0 ^ h1) as (high, low) bit, interleaved into 2-bit codes
    // and laid into the line's bytes from the chromosome's first marker on
    // (the bytes start out zero, and markers past the chromosome's end have
    // no allele bits, so their codes are zero).
    const int shift = static_cast<int>(2 * (first % 4));
    const int64_t bytes = g.bytes_per_row();
    for (size_t line = 0; line < rows_of_line_source.size(); ++line) {
      if (line + 8 < rows_of_line_source.size()) {  // a later line's haplotypes and bytes, into cache
        const uint64_t* h = &hap[static_cast<size_t>(rows_of_line_source[line + 8] * 2 * words)];
        for (int64_t w = 0; w < 2 * words; w += 8) __builtin_prefetch(h + w);
        const uint8_t* r = g.row(static_cast<int64_t>(line + 8)) + first / 4;
        for (int64_t b = 0; b < 16 * words + 1; b += 64) __builtin_prefetch(r + b, 1);
      }
      const int64_t i = rows_of_line_source[line];
      const uint64_t* h0 = &hap[static_cast<size_t>((i * 2) * words)];
      const uint64_t* h1 = h0 + words;
      uint8_t* row = g.row(static_cast<int64_t>(line));
      for (int64_t w = 0; w < words; ++w) {
        const uint64_t hi = h0[w] & h1[w], lo = h0[w] ^ h1[w];
        uint8_t codes[17];
        for (int q = 0; q < 2; ++q) {  // markers 32 q .. 32 q + 31: 8 bytes
          const uint64_t two = orvex::runtime::lanes::Plain::interleave(static_cast<uint32_t>(lo >> (32 * q)),
                                                                        static_cast<uint32_t>(hi >> (32 * q)));
          for (int k = 0; k < 8; ++k) codes[8 * q + k] = static_cast<uint8_t>(two >> (8 * k));
        }
        codes[16] = 0;
        const int64_t at = (first + 64 * w) / 4;
        uint8_t carry = 0;
        for (int k = 0; k < 17; ++k) {
          const uint8_t b = static_cast<uint8_t>((codes[k] << shift) | carry);
          carry = shift == 0 ? 0 : static_cast<uint8_t>(codes[k] >> (8 - shift));
          if (b != 0 && at + k < bytes) row[at + k] |= b;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- helpers

std::string padded_id(char prefix, int64_t number, int digits) {
  std::string s = std::to_string(number);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return prefix + s;
}

// k distinct values drawn from `pool` (shuffled partially in place).
std::vector<int64_t> draw(std::vector<int64_t>& pool, int64_t k, Rng& rng) {
  std::vector<int64_t> out;
  k = std::min<int64_t>(k, static_cast<int64_t>(pool.size()));
  for (int64_t i = 0; i < k; ++i) {
    const int64_t j = i + rng.below(static_cast<int64_t>(pool.size()) - i);
    std::swap(pool[i], pool[j]);
    out.push_back(pool[i]);
  }
  return out;
}

void warn_short(const char* what, int64_t asked, int64_t got) {
  if (got < asked) {
    std::fprintf(stderr, "orvex_simulate: only %lld of %lld %s could be planted\n", static_cast<long long>(got),
                 static_cast<long long>(asked), what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  Rng rng(o.seed);
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (!std::filesystem::is_directory(o.out)) fail("cannot create the folder " + o.out);
  const std::string dir = o.out + "/";

  // Sizes: genotyped animals (duplicates are extra lines of animals already
  // genotyped) and the pedigree around them.
  const int64_t n_lines = o.animals;
  const int64_t n_genotyped = n_lines - o.duplicates;
  const int64_t n_ungenotyped = o.ungenotyped >= 0 ? o.ungenotyped : n_genotyped / 2;
  const int64_t n_real = n_genotyped + n_ungenotyped;
  const int64_t m = o.markers;

  Pedigree ped = make_pedigree(o, n_real, rng);
  std::vector<Animal>& an = ped.a;

  // Genotyped animals: every animal used as a sire first (so that progeny can
  // be checked against it), then others, the younger ones preferred.
  {
    std::vector<char> is_sire(static_cast<size_t>(n_real), 0);
    for (const Animal& x : an) {
      if (x.sire >= 0) is_sire[x.sire] = 1;
    }
    std::vector<int64_t> order(static_cast<size_t>(n_real));
    std::iota(order.begin(), order.end(), 0);
    std::vector<double> key(static_cast<size_t>(n_real));
    for (int64_t i = 0; i < n_real; ++i) {
      key[i] = (is_sire[i] ? 1000.0 : 0.0) + static_cast<double>(an[i].year) + 3.0 * rng.uniform();
    }
    std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) { return key[x] > key[y]; });
    for (int64_t k = 0; k < n_genotyped; ++k) an[order[k]].line = 0;
  }
  // Marker-file lines in a random order; duplicates take lines of their own.
  std::vector<int64_t> line_source;  // animal index whose genotypes each line carries
  std::vector<char> line_is_dup;
  for (int64_t i = 0; i < n_real; ++i) {
    if (an[i].line >= 0) line_source.push_back(i);
  }
  std::vector<int64_t> geno_pool = line_source;
  std::vector<int64_t> dup_sources = draw(geno_pool, o.duplicates, rng);
  line_is_dup.assign(line_source.size(), 0);
  for (int64_t s : dup_sources) {
    line_source.push_back(s);
    line_is_dup.push_back(1);
  }
  {
    std::vector<int64_t> perm(line_source.size());
    std::iota(perm.begin(), perm.end(), 0);
    for (size_t i = perm.size(); i > 1; --i) std::swap(perm[i - 1], perm[rng.below(static_cast<int64_t>(i))]);
    std::vector<int64_t> src2(perm.size());
    std::vector<char> dup2(perm.size());
    for (size_t i = 0; i < perm.size(); ++i) {
      src2[i] = line_source[perm[i]];
      dup2[i] = line_is_dup[perm[i]];
    }
    line_source.swap(src2);
    line_is_dup.swap(dup2);
  }
  std::vector<int64_t> dup_line_of_source(static_cast<size_t>(n_real), -1);
  for (size_t l = 0; l < line_source.size(); ++l) {
    if (line_is_dup[l]) {
      dup_line_of_source[line_source[l]] = static_cast<int64_t>(l);
    } else {
      an[line_source[l]].line = static_cast<int64_t>(l);
    }
  }

  // Identifiers: original ones of equal width ("A" animals, "D" duplicate
  // samples); renumbered codes in birth order.
  const int digits = static_cast<int>(std::to_string(n_real + o.duplicates).size()) + 1;
  auto id_of = [&](int64_t i) { return padded_id('A', i + 1, digits); };
  std::vector<std::string> line_id(line_source.size());
  std::vector<std::string> dup_ids;
  {
    int64_t d = 0;
    for (size_t l = 0; l < line_source.size(); ++l) {
      line_id[l] = line_is_dup[l] ? padded_id('D', ++d, digits) : id_of(line_source[l]);
    }
  }

  // Markers: map, founder frequencies from a U-shaped (arcsine) distribution
  // kept inside [min, 1-min], planted monomorphic and low-call-rate markers.
  const Map map = make_map(o, rng);
  std::vector<double> freq(static_cast<size_t>(m));
  for (int64_t j = 0; j < m; ++j) {
    const double lo = std::asin(std::sqrt(o.min_founder_maf)) * 2.0 / std::numbers::pi;
    const double u = lo + (1.0 - 2.0 * lo) * rng.uniform();
    const double s = std::sin(std::numbers::pi * u / 2.0);
    freq[j] = s * s;
  }
  std::vector<int64_t> marker_pool(static_cast<size_t>(m));
  std::iota(marker_pool.begin(), marker_pool.end(), 0);
  std::vector<int64_t> mono = draw(marker_pool, o.monomorphic, rng);
  std::vector<int64_t> rest(marker_pool.begin() + static_cast<int64_t>(mono.size()), marker_pool.end());
  std::vector<int64_t> low_markers = draw(rest, o.low_call_markers, rng);
  std::sort(mono.begin(), mono.end());
  std::sort(low_markers.begin(), low_markers.end());
  std::vector<char> is_mono(static_cast<size_t>(m), 0);
  for (int64_t j : mono) {
    is_mono[j] = 1;
    freq[j] = rng.chance(0.5) ? 0.0 : 1.0;
  }
  std::vector<double> marker_missing(static_cast<size_t>(m));
  for (int64_t j = 0; j < m; ++j) marker_missing[j] = o.marker_missing_max * rng.uniform();
  for (int64_t j : low_markers) marker_missing[j] = 0.2 + 0.4 * rng.uniform();

  // Genotypes of every line, true first, then errors and missing genotypes.
  GenotypeMatrix g(static_cast<int64_t>(line_source.size()), m);
  drop_genes(ped, map, freq, line_source, g, rng);

  const int64_t n_rows = static_cast<int64_t>(line_source.size());
  std::vector<int64_t> animal_line_pool;
  for (int64_t l = 0; l < n_rows; ++l) {
    if (!line_is_dup[l] && dup_line_of_source[line_source[l]] < 0) animal_line_pool.push_back(l);
  }
  std::vector<int64_t> low_animals = draw(animal_line_pool, o.low_call_animals, rng);
  std::sort(low_animals.begin(), low_animals.end());
  std::vector<char> line_low(static_cast<size_t>(n_rows), 0);
  std::vector<double> animal_missing(static_cast<size_t>(n_rows));
  for (int64_t l = 0; l < n_rows; ++l) animal_missing[l] = o.animal_missing_max * rng.uniform();
  for (int64_t l : low_animals) {
    line_low[l] = 1;
    animal_missing[l] = 0.2 + 0.3 * rng.uniform();
  }
  // Errors: a called genotype replaced by another code, never on monomorphic
  // markers, which stay monomorphic.
  if (o.error_rate > 0) {
    const int64_t cells = n_rows * m;
    for (int64_t c = rng.geometric(o.error_rate); c < cells; c += 1 + rng.geometric(o.error_rate)) {
      const int64_t r = c / m;
      const int64_t j = c % m;
      if (is_mono[j]) continue;
      const int v = g.get(r, j);
      g.set(r, j, static_cast<int>((v + 1 + rng.below(2)) % 3));
    }
  }
  for (int64_t l = 0; l < n_rows; ++l) {
    const double r = animal_missing[l];
    if (r <= 0) continue;
    for (int64_t j = rng.geometric(r); j < m; j += 1 + rng.geometric(r)) g.set(l, j, 3);
  }
  for (int64_t j = 0; j < m; ++j) {
    const double r = marker_missing[j];
    if (r <= 0) continue;
    // The lines are drawn ahead of the writes, and their bytes fetched
    // meanwhile (the writes are independent of the draws).
    constexpr int64_t kAhead = 16;
    int64_t ahead[kAhead];
    int64_t drawn = 0;
    for (int64_t l = rng.geometric(r); l < n_rows; l += 1 + rng.geometric(r)) {
      __builtin_prefetch(g.row(l) + j / 4, 1);
      if (drawn >= kAhead) g.set(ahead[drawn % kAhead], j, 3);
      ahead[drawn++ % kAhead] = l;
    }
    for (int64_t q = std::max<int64_t>(0, drawn - kAhead); q < drawn; ++q) g.set(ahead[q % kAhead], j, 3);
  }

  // Markers a quality-control run keeps with default criteria (call rate at
  // least 0.9, minor-allele frequency at least 0.05): wrong sires are chosen
  // so that their conflicts on these markers stand far above the default
  // per-pair criterion of 0.01 of all markers.
  std::vector<char> keep(static_cast<size_t>(m), 0);
  if (o.wrong_sires > 0) {
    std::vector<int64_t> called(static_cast<size_t>(m), 0), sum(static_cast<size_t>(m), 0);
    for (int64_t l = 0; l < n_rows; ++l) {
      for (int64_t j = 0; j < m; ++j) {
        const int v = g.get(l, j);
        if (v != 3) {
          ++called[j];
          sum[j] += v;
        }
      }
    }
    for (int64_t j = 0; j < m; ++j) {
      const double p = called[j] > 0 ? 0.5 * static_cast<double>(sum[j]) / static_cast<double>(called[j]) : 0.0;
      keep[j] = static_cast<double>(called[j]) >= 0.95 * static_cast<double>(n_rows) && p >= 0.08 && p <= 0.92;
    }
  }
  auto opposite_homozygotes = [&](int64_t l1, int64_t l2) {
    int64_t n = 0;
    for (int64_t j = 0; j < m; ++j) {
      if (!keep[j]) continue;
      const int a = g.get(l1, j), b = g.get(l2, j);
      if ((a == 0 && b == 2) || (a == 2 && b == 0)) ++n;
    }
    return n;
  };

  // Pedigree faults, on disjoint animals. `used` marks animals already faulted.
  std::vector<char> used(static_cast<size_t>(n_real), 0);
  for (int64_t l : low_animals) used[line_source[l]] = 1;
  for (int64_t s : dup_sources) used[s] = 1;
  struct WrongSire {
    int64_t progeny, recorded, truth, conflicts;
  };
  std::vector<WrongSire> wrong;
  {
    std::vector<int64_t> cand;
    for (int64_t i = 0; i < n_real; ++i) {
      if (an[i].line >= 0 && !used[i] && an[i].rec_sire >= 0) cand.push_back(i);
    }
    std::vector<int64_t> sires;
    for (int64_t i = 0; i < n_real; ++i) {
      if (an[i].male && an[i].line >= 0 && !line_low[an[i].line]) sires.push_back(i);
    }
    const int64_t need = std::max<int64_t>(3, m / 40);  // 2.5 % of all markers
    for (size_t c = 0; c < cand.size() && static_cast<int64_t>(wrong.size()) < o.wrong_sires; ++c) {
      const int64_t k = c + rng.below(static_cast<int64_t>(cand.size() - c));
      std::swap(cand[c], cand[k]);
      const int64_t i = cand[c];
      for (int attempt = 0; attempt < 40 && !sires.empty(); ++attempt) {
        const int64_t s = sires[rng.below(static_cast<int64_t>(sires.size()))];
        if (s >= i || s == an[i].sire || s == an[an[i].sire].sire || an[s].sire == an[i].sire) continue;
        const int64_t conflicts = opposite_homozygotes(an[i].line, an[s].line);
        if (conflicts < need) continue;
        wrong.push_back({i, s, an[i].sire, conflicts});
        an[i].rec_sire = s;
        used[i] = 1;
        break;
      }
    }
    warn_short("wrong sires", o.wrong_sires, static_cast<int64_t>(wrong.size()));
  }
  // Missing parents: ungenotyped recorded parents whose own line is dropped.
  std::vector<int64_t> missing;
  {
    std::vector<char> recorded_parent(static_cast<size_t>(n_real), 0);
    for (const Animal& x : an) {
      if (x.rec_sire >= 0) recorded_parent[x.rec_sire] = 1;
      if (x.rec_dam >= 0) recorded_parent[x.rec_dam] = 1;
    }
    std::vector<int64_t> pool;
    for (int64_t i = 0; i < n_real; ++i) {
      if (recorded_parent[i] && an[i].line < 0 && !used[i]) pool.push_back(i);
    }
    missing = draw(pool, o.missing_parents, rng);
    for (int64_t i : missing) used[i] = 1;
    warn_short("missing parents", o.missing_parents, static_cast<int64_t>(missing.size()));
  }
  std::vector<char> is_missing(static_cast<size_t>(n_real), 0);
  for (int64_t i : missing) is_missing[i] = 1;
  // Sires also recorded as a dam of one progeny.
  std::vector<std::pair<int64_t, int64_t>> sire_dam;  // (sire, progeny)
  {
    std::vector<char> is_rec_sire(static_cast<size_t>(n_real), 0);
    for (const Animal& x : an) {
      if (x.rec_sire >= 0) is_rec_sire[x.rec_sire] = 1;
    }
    std::vector<int64_t> pool;
    for (int64_t i = 0; i < n_real; ++i) {
      if (is_rec_sire[i] && !used[i] && !is_missing[i]) pool.push_back(i);
    }
    for (int64_t s : draw(pool, o.sire_as_dam, rng)) {
      // A younger animal takes him as dam, an ungenotyped one when there is
      // one (a genotyped one also conflicts with him at the markers).
      int64_t chosen = -1;
      for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
        for (int64_t i = s + 1; i < n_real && chosen < 0; ++i) {
          if (!used[i] && !is_missing[i] && (pass == 1 || an[i].line < 0) && an[i].rec_dam >= 0 &&
              an[i].rec_sire != s) {
            chosen = i;
          }
        }
      }
      if (chosen < 0) continue;
      an[chosen].rec_dam = s;
      used[chosen] = used[s] = 1;
      sire_dam.push_back({s, chosen});
    }
    warn_short("sires recorded as dams", o.sire_as_dam, static_cast<int64_t>(sire_dam.size()));
  }
  // Loops: animal A recorded with a male descendant D as its sire. A keeps a
  // known dam, so that the cycle hangs from founders.
  std::vector<std::vector<int64_t>> loops;
  {
    std::vector<std::vector<int64_t>> progeny(static_cast<size_t>(n_real));
    for (int64_t i = 0; i < n_real; ++i) {
      if (an[i].rec_sire >= 0) progeny[an[i].rec_sire].push_back(i);
      if (an[i].rec_dam >= 0) progeny[an[i].rec_dam].push_back(i);
    }
    std::vector<int64_t> pool;
    for (int64_t i = ped.founders; i < n_real; ++i) {
      if (!used[i] && !is_missing[i] && an[i].rec_dam >= 0 && !is_missing[an[i].rec_dam] && !progeny[i].empty()) {
        pool.push_back(i);
      }
    }
    for (size_t c = 0; c < pool.size() && static_cast<int64_t>(loops.size()) < o.loops; ++c) {
      const int64_t k = c + rng.below(static_cast<int64_t>(pool.size() - c));
      std::swap(pool[c], pool[k]);
      const int64_t a = pool[c];
      if (used[a]) continue;
      // Breadth-first over recorded progeny, up to three generations down.
      std::vector<int64_t> frontier{a};
      std::vector<std::pair<int64_t, int64_t>> seen{{a, -1}};
      int64_t found = -1;
      for (int depth = 0; depth < 3 && found < 0; ++depth) {
        std::vector<int64_t> next;
        for (int64_t x : frontier) {
          for (int64_t y : progeny[x]) {
            if (used[y] || is_missing[y]) continue;
            seen.push_back({y, x});
            next.push_back(y);
            if (an[y].male && found < 0) found = y;
          }
        }
        frontier.swap(next);
      }
      if (found < 0) continue;
      std::vector<int64_t> cycle;
      for (int64_t x = found; x >= 0;) {
        cycle.push_back(x);
        int64_t up = -1;
        for (const auto& [node, parent] : seen) {
          if (node == x) {
            up = parent;
            break;
          }
        }
        x = up;
      }
      std::reverse(cycle.begin(), cycle.end());  // a ... found
      for (int64_t x : cycle) used[x] = 1;
      an[a].rec_sire = found;
      loops.push_back(cycle);
    }
    warn_short("loops", o.loops, static_cast<int64_t>(loops.size()));
  }

  // Renumbered codes: birth order, duplicate samples after the animals, the
  // missing parents last (their lines are left out, so their codes lie
  // outside the renumbered pedigree too).
  std::vector<int64_t> code(static_cast<size_t>(n_real), 0);
  int64_t next_code = 1;
  for (int64_t i = 0; i < n_real; ++i) {
    if (!is_missing[i]) code[i] = next_code++;
  }
  std::vector<int64_t> dup_code;
  for (int64_t l = 0; l < n_rows; ++l) {
    if (line_is_dup[l]) dup_code.push_back(next_code++);
  }
  for (int64_t i : missing) code[i] = next_code++;

  // ---------------------------------------------------------------- files
  const std::string marker_file = o.pack32 ? "genotypes.txt.pack32" : o.gzip ? "genotypes.txt.gz" : "genotypes.txt";
  if (o.pack32) {
    // Packed store: three 64-bit integers (lines, markers, 32-bit words per
    // line), then each line's genotypes in 32-bit words, 16 to a word from
    // the low bits up, coded 10, 11, 01 for 0, 1, 2 copies and 00 for a
    // missing genotype (and past the last marker). Native byte order.
    OutFile f(dir + marker_file, false, 0);
    const int64_t words = (m + 15) / 16;
    const int64_t head[3] = {n_rows, m, words};
    f.put_large(reinterpret_cast<const char*>(head), sizeof head);
    // A byte holds four genotypes: each 2-bit code v becomes {10, 11, 01, 00}[v].
    uint8_t table[256];
    for (int b = 0; b < 256; ++b) {
      uint32_t x = 0;
      for (int k = 0; k < 4; ++k) x |= orvex::genotypes::genotype_code((b >> (2 * k)) & 3) << (2 * k);
      table[b] = static_cast<uint8_t>(x);
    }
    std::vector<uint8_t> row(static_cast<size_t>(words * 4));
    for (int64_t l = 0; l < n_rows; ++l) {
      std::fill(row.begin(), row.end(), uint8_t{0});
      const uint8_t* r = g.row(l);
      for (int64_t b = 0; b < g.bytes_per_row(); ++b) row[static_cast<size_t>(b)] = table[r[b]];
      if (m % 4 != 0) {  // positions past the last marker: missing
        uint8_t& last = row[static_cast<size_t>(g.bytes_per_row() - 1)];
        last = static_cast<uint8_t>(last & ((1u << (2 * (m % 4))) - 1));
      }
      for (size_t w = 0; w < static_cast<size_t>(words); ++w) {  // little-endian bytes into native words
        uint32_t x = 0;
        for (int k = 0; k < 4; ++k) x |= static_cast<uint32_t>(row[4 * w + static_cast<size_t>(k)]) << (8 * k);
        std::memcpy(&row[4 * w], &x, 4);
      }
      f.put_large(reinterpret_cast<const char*>(row.data()), row.size());
    }
    f.close();
  } else {  // marker file: identifier, one blank, one character per genotype
    OutFile f(dir + marker_file, o.gzip, o.gzip_level);
    static const char kChar[4] = {'0', '1', '2', '5'};
    char table[256][4];
    for (int b = 0; b < 256; ++b) {
      for (int k = 0; k < 4; ++k) table[b][k] = kChar[(b >> (2 * k)) & 3];
    }
    std::vector<char> line;
    for (int64_t l = 0; l < n_rows; ++l) {
      line.assign(line_id[l].begin(), line_id[l].end());
      line.push_back(' ');
      const size_t head = line.size();
      line.resize(head + static_cast<size_t>(g.bytes_per_row()) * 4);
      const uint8_t* r = g.row(l);
      for (int64_t b = 0; b < g.bytes_per_row(); ++b) std::memcpy(&line[head + 4 * b], table[r[b]], 4);
      line.resize(head + static_cast<size_t>(m));
      line.push_back('\n');
      f.put_large(line.data(), line.size());
    }
    f.close();
  }
  {  // cross-reference: renumbered code and original identifier per line
    OutFile f(dir + "xrefid.txt", false, 0);
    int64_t d = 0;
    for (int64_t l = 0; l < n_rows; ++l) {
      f.put(line_is_dup[l] ? dup_code[d++] : code[line_source[l]]);
      f.put(" ");
      f.put(line_id[l]);
      f.put("\n");
    }
    f.close();
  }
  {  // map without header: marker number, chromosome, position, name
    OutFile f(dir + "map.txt", false, 0);
    for (int64_t j = 0; j < m; ++j) {
      f.put(j + 1);
      f.put(" ");
      f.put(static_cast<int64_t>(map.chr[j]));
      f.put(" ");
      f.put(map.pos[j]);
      f.put(" ");
      f.put(padded_id('M', j + 1, 6));
      f.put("\n");
    }
    f.close();
  }
  {  // founder (base population) frequencies of the counted allele
    OutFile f(dir + "freq.txt", false, 0);
    for (int64_t j = 0; j < m; ++j) {
      f.put(j + 1);
      f.put(" ");
      f.put_fixed(freq[j], 6);
      f.put("\n");
    }
    f.close();
  }
  {  // pedigrees by original identifier and by renumbered code
    OutFile f(dir + "pedigree.txt", false, 0);
    OutFile r(dir + "pedigree_renum.txt", false, 0);
    for (int64_t i = 0; i < n_real; ++i) {
      if (is_missing[i]) continue;
      const Animal& x = an[i];
      f.put(id_of(i));
      f.put(" ");
      f.put(x.rec_sire >= 0 ? id_of(x.rec_sire) : std::string("0"));
      f.put(" ");
      f.put(x.rec_dam >= 0 ? id_of(x.rec_dam) : std::string("0"));
      f.put("\n");
      r.put(code[i]);
      r.put(" ");
      r.put(x.rec_sire >= 0 ? code[x.rec_sire] : 0);
      r.put(" ");
      r.put(x.rec_dam >= 0 ? code[x.rec_dam] : 0);
      r.put("\n");
    }
    int64_t d = 0;
    for (int64_t l = 0; l < n_rows; ++l) {
      if (!line_is_dup[l]) continue;
      f.put(line_id[l]);
      f.put(" 0 0\n");
      r.put(dup_code[d++]);
      r.put(" 0 0\n");
    }
    f.close();
    r.close();
  }
  {  // the truth: every planted fault, one per line
    OutFile f(dir + "truth.txt", false, 0);
    f.put("# orvex_simulate truth file: the faults planted in this data set.\n");
    f.put("# Lines and markers are numbered from 1 in file order.\n");
    f.put("seed ");
    f.put(static_cast<int64_t>(o.seed));
    f.put("\nanimals ");
    f.put(n_rows);
    f.put("\nmarkers ");
    f.put(m);
    f.put("\nchromosomes ");
    f.put(o.chromosomes);
    f.put("\npedigree_animals ");
    f.put(n_real - static_cast<int64_t>(missing.size()) + o.duplicates);
    f.put("\nmarker_file ");
    f.put(marker_file);
    f.put("\n# monomorphic_marker <marker> <name>: every genotype the same homozygote\n");
    for (int64_t j : mono) {
      f.put("monomorphic_marker ");
      f.put(j + 1);
      f.put(" ");
      f.put(padded_id('M', j + 1, 6));
      f.put("\n");
    }
    f.put("# low_call_rate_marker <marker> <name> <expected call rate>\n");
    for (int64_t j : low_markers) {
      f.put("low_call_rate_marker ");
      f.put(j + 1);
      f.put(" ");
      f.put(padded_id('M', j + 1, 6));
      f.put(" ");
      f.put_fixed(1.0 - marker_missing[j], 3);
      f.put("\n");
    }
    f.put("# low_call_rate_animal <id> <line> <expected call rate>\n");
    for (int64_t l : low_animals) {
      f.put("low_call_rate_animal ");
      f.put(line_id[l]);
      f.put(" ");
      f.put(l + 1);
      f.put(" ");
      f.put_fixed(1.0 - animal_missing[l], 3);
      f.put("\n");
    }
    f.put("# duplicate <id> <line> <id of the same animal> <its line>\n");
    for (int64_t l = 0; l < n_rows; ++l) {
      if (!line_is_dup[l]) continue;
      const int64_t s = line_source[l];
      f.put("duplicate ");
      f.put(line_id[l]);
      f.put(" ");
      f.put(l + 1);
      f.put(" ");
      f.put(id_of(s));
      f.put(" ");
      f.put(an[s].line + 1);
      f.put("\n");
    }
    f.put("# wrong_sire <progeny id> <recorded sire id> <true sire id> <opposite homozygotes>\n");
    for (const WrongSire& w : wrong) {
      f.put("wrong_sire ");
      f.put(id_of(w.progeny));
      f.put(" ");
      f.put(id_of(w.recorded));
      f.put(" ");
      f.put(id_of(w.truth));
      f.put(" ");
      f.put(w.conflicts);
      f.put("\n");
    }
    f.put("# missing_parent <id> <renumbered code>: named as a parent, no pedigree line\n");
    for (int64_t i : missing) {
      f.put("missing_parent ");
      f.put(id_of(i));
      f.put(" ");
      f.put(code[i]);
      f.put("\n");
    }
    f.put("# sire_as_dam <id> <progeny id that records it as dam>\n");
    for (const auto& [s, i] : sire_dam) {
      f.put("sire_as_dam ");
      f.put(id_of(s));
      f.put(" ");
      f.put(id_of(i));
      f.put("\n");
    }
    f.put("# loop <ids of the cycle>: the first is recorded with the last as its sire\n");
    for (const auto& cycle : loops) {
      f.put("loop");
      for (int64_t x : cycle) {
        f.put(" ");
        f.put(id_of(x));
      }
      f.put("\n");
    }
    f.close();
  }
  std::printf("orvex_simulate: %lld animals x %lld markers on %lld chromosomes, %lld pedigree animals, in %s\n",
              static_cast<long long>(n_rows), static_cast<long long>(m), static_cast<long long>(o.chromosomes),
              static_cast<long long>(n_real + o.duplicates), o.out.c_str());
  return 0;
}
