// The report files of the genomic quality control: lines handed over in
// pieces of any size keep every byte, whole lines pass through as they are,
// and a last piece without its line end closes the file as its last line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/test_files.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_states.h"

namespace orvex::genomic {
namespace {

class QcReportFiles : public test::InTempFolderResetting<reset_genomic_states> {};

TEST_F(QcReportFiles, PiecesOfLinesAcrossTheBlockKeepEveryByte) {
  const std::string long_piece(size_t{1} << 20, 'x');  // a block's worth without a line end
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string want;
  };
  const Case cases[] = {
      {"whole lines", {"a b\n", "c\n"}, "a b\nc\n"},
      {"a piece crossing the block", {"id ", long_piece, " 1\n", "next\n"}, "id " + long_piece + " 1\nnext\n"},
      {"a block of whole lines", {long_piece + "\n", "z\n"}, long_piece + "\nz\n"},
      {"a last piece without its end", {"a\n", long_piece}, "a\n" + long_piece + "\n"},
      {"lines after a piece", {"a", "b\nc", "d\n"}, "ab\ncd\n"},
  };
  for (const Case& c : cases) {
    {
      QcReportFile out("report.txt", -1);
      for (const std::string& p : c.pieces) out.lines(p);
      out.close();
    }
    EXPECT_TRUE(test::read_file("report.txt") == c.want) << c.name;
  }
}

TEST_F(QcReportFiles, RecordsAndLinesKeepTheirOrder) {
  const std::string long_line(size_t{1} << 20, 'y');
  {
    QcReportFile out("report.txt", -1);
    out.fmt("(A,I3)", "n=", 7);
    out.lines(long_line + "\n");
    out.fmt("(A)", "end");
    out.close();
  }
  EXPECT_TRUE(test::read_file("report.txt") == "n=  7\n" + long_line + "\nend\n");
}

}  // namespace
}  // namespace orvex::genomic
