// Saving and loading the supernodal solver's state file against writing and
// reading the same bytes as plain records, in one run. The goal: each
// direction within 1.25 times the plain transfer.
// Usage: bench_vurl_state_file [factor megabytes (default 2048)] [folder (default .)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "runtime/units.h"
#include "supernodal/symbolic_supernodes.h"
#include "supernodal/vurl_snapshots.h"

using namespace orvex;

int main(int argc, char** argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 2048;
  const std::string folder = argc > 2 ? argv[2] : ".";
  // A factor the load accepts: roots of width 256 side by side (a block
  // diagonal matrix), as many as the size asks.
  const int32_t w = 256;

  supernodal::vurl_release_all();
  supernodal::VurlModuleState& s = supernodal::vurl_module_state();
  const int32_t b = static_cast<int32_t>(s.IPARM.panel_size());
  const int64_t block = supernodal::supernode_block_size(w, w, b);
  const int32_t ns = static_cast<int32_t>(std::max<int64_t>(1, megabytes * 1024 * 1024 / 8 / block));
  const int32_t n = ns * w;
  const int64_t nlnz = block * ns;
  s.perm.resize(static_cast<size_t>(n));
  s.iperm.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) s.perm[static_cast<size_t>(i)] = s.iperm[static_cast<size_t>(i)] = i + 1;
  s.snode.resize(static_cast<size_t>(ns) + 1);
  s.EXTLNZ.resize(static_cast<size_t>(ns) + 1);
  s.sol2snode.resize(static_cast<size_t>(n));
  for (int32_t k = 0; k <= ns; ++k) {
    s.snode[static_cast<size_t>(k)] = k * w + 1;
    s.EXTLNZ[static_cast<size_t>(k)] = 1 + block * k;
  }
  for (int32_t i = 0; i < n; ++i) s.sol2snode[static_cast<size_t>(i)] = i / w + 1;
  s.snode_etree.assign(static_cast<size_t>(ns), 0);
  s.XBSUB.assign(static_cast<size_t>(ns) + 1, 1);
  s.ELNZ.resize(static_cast<size_t>(nlnz));
  bench::SplitMix rng{42};
  for (auto& v : s.ELNZ) v = static_cast<double>(rng.next() >> 11);
  s.iszero.assign(static_cast<size_t>(n), 0);
  s.IPARM.status() = supernodal::STAT_FAC;
  s.IPARM.order() = n;
  s.IPARM.supernodes() = ns;
  s.IPARM.factor_entries() = nlnz;

  const std::string plain = folder + "/bench_plain.bin";
  const int unit = 41;
  const int plain_unit = 42;
  runtime::OpenOptions o;
  o.form = runtime::OpenForm::unformatted;
  o.status = runtime::OpenStatus::replace;

  // Plain: the same arrays as one record each. Both directions run twice,
  // alternating, and the better time of each counts, so that neither side
  // pays alone for the page cache writing back the other's bytes.
  double plain_write = 1e30, save = 1e30, plain_read = 1e30, load = 1e30;
  int32_t status = 0;
  for (int round = 0; round < 2; ++round) {
    auto plain_once = [&] {
      double t0 = bench::now();
      o.file = plain;
      o.status = runtime::OpenStatus::replace;
      runtime::open_unit(plain_unit, o);
      runtime::RecordWriter().add(s.perm).write(plain_unit);
      runtime::RecordWriter().add(s.iperm).write(plain_unit);
      runtime::RecordWriter().add(s.ELNZ).write(plain_unit);
      runtime::close_unit(plain_unit);
      plain_write = std::min(plain_write, bench::now() - t0);
    };
    auto save_once = [&] {
      o.file = folder + "/bench_state.bin";
      o.status = runtime::OpenStatus::replace;
      runtime::open_unit(unit, o);
      const double t0 = bench::now();
      supernodal::vurl_save_state_file(unit, status);
      runtime::close_unit(unit);
      save = std::min(save, bench::now() - t0);
      if (status != 0) std::printf("save status %d\n", status);
    };
    // The second round runs in the other order.
    if (round == 0) {
      plain_once();
      save_once();
    } else {
      save_once();
      plain_once();
    }
  }
  for (int round = 0; round < 2; ++round) {
    double t0 = bench::now();
    {
      o.file = plain;
      o.status = runtime::OpenStatus::old;
      runtime::open_unit(plain_unit, o);
      std::vector<int32_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
      std::vector<double> v(static_cast<size_t>(nlnz));
      runtime::RecordTargets().add(a).read(plain_unit);
      runtime::RecordTargets().add(b).read(plain_unit);
      runtime::RecordTargets().add(v).read(plain_unit);
      runtime::close_unit(plain_unit);
    }
    plain_read = std::min(plain_read, bench::now() - t0);

    supernodal::vurl_release_all();
    o.file = folder + "/bench_state.bin";
    runtime::open_unit(unit, o);
    t0 = bench::now();
    supernodal::vurl_load_state_file(unit, status);
    load = std::min(load, bench::now() - t0);
    runtime::close_unit(unit);
    if (status != 0) std::printf("load status %d\n", status);
  }
  std::remove((folder + "/bench_state.bin").c_str());
  std::remove(plain.c_str());
  std::printf("factor %lld MB: plain write %.2f s, save %.2f s (%.2fx); plain read %.2f s, load %.2f s (%.2fx)\n",
              static_cast<long long>(megabytes), plain_write, save, save / plain_write, plain_read, load,
              load / plain_read);
  return 0;
}
