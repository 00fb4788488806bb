// The products are full dense products: M is symmetric only up to rounding.
// G - A22 is released after use only when nothing else asks for it: the
// second H method hands it on to its caller.
#include "genomic/m_matrix.h"

#include <string>

#include "genomic/direct_inverse.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "genomic/matrix_info.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// An array with no rows or no columns counts as not allocated, which lets the caller report a
// missing input before it compares orders.
bool m_input_allocated(const sparse::densem& m) { return m.a.rows() > 0 && m.a.cols() > 0; }

// The declared order and both array dimensions are checked separately, because the products below
// work on the array alone and never look at n.
bool m_input_fits(const sparse::densem& m, int32_t n) { return m.n == n && m.a.rows() == n && m.a.cols() == n; }

// Works on a copy, so the record keeps its own text; a name of blanks only comes back empty.
std::string m_file_name(const matrix_info& record) {
  std::string name = record.name;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

void create_or_read_m_mat(sparse::densem& M, sparse::densem& GmA22, const sparse::densem& A22i) {
  const matrix_info& record = genomic_matrices_state().M_mat;
  const GenomicOptions& o = genomic_options_state();
  const int32_t n = genomic_genotype_store().n_genotyped;
  rt::write_list(rt::kStdoutUnit, m_matrix_msg::kName);
  rt::write_list(rt::kStdoutUnit, m_matrix_msg::kCreate, record.make);
  rt::write_list(rt::kStdoutUnit, m_matrix_msg::kRead, record.read);
  if (record.make) {
    rt::write_list(rt::kStdoutUnit, m_matrix_msg::kMaking);
    if (!m_input_allocated(GmA22) || !m_input_allocated(A22i)) rt::stop_with_list(m_matrix_msg::kMissing);
    if (!m_input_fits(GmA22, n) || !m_input_fits(A22i, n))
      rt::stop_with_list(m_matrix_msg::kOrders, GmA22.n, A22i.n, n);
    genomic_timer_start("start");
    sparse::init_densem(M, n);
    {
      // The right-hand product comes first and the left factor is applied to it. The block ends
      // the temporary's life before saving starts, so this extra n x n array is not held while the
      // file is written.
      const rt::Matrix<double> temporary = dense_times_dense(GmA22.a.ref(), A22i.a.ref());
      M.a = dense_times_dense(A22i.a.ref(), temporary.ref());
    }
    // This has to follow the products, which read GmA22; from here on its contents are gone unless
    // whichH is 2.
    if (o.whichH != 2) sparse::reset_densem(GmA22);
    print_grm_elapsed();
    if (record.save) {
      const std::string name = m_file_name(record);
      rt::write_line(rt::kStdoutUnit, std::string(m_matrix_msg::kSaving) + "\"" + name + "\"");
      GrmWriteOptions w;
      w.binary = o.lbin;
      if (o.lnewfmt) {
        w.mode = o.matrix_save_mode;
        w.tag = record.tag;
        printGmA22_densem(M, name, w);
      } else {
        w.mode = "internal";
        print_densem_with_ids(M, name, w);
      }
    }
  }
  // Not an else branch: with both switches set, the read works on the same M after it was built
  // and perhaps saved. With neither set, M is left as it came and only the messages appear.
  if (record.read) {
    rt::write_line(rt::kStdoutUnit, std::string(m_matrix_msg::kReading) + "\"" + m_file_name(record) + "\"");
    read_matrix_densem(M, record, n);
  }
  rt::write_list(rt::kStdoutUnit, m_matrix_msg::kDone);
}

}  // namespace orvex::genomic
