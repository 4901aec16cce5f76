// Format descriptors and free-form lines against hand-worked Fortran output.
// Each expected string is derived from the Fortran editing rules (and
// gfortran's choices where the rules leave one: optional zeros, NaN and
// Infinity, the sign of a value that rounds to zero).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/fformat.hpp"

namespace korvel {
namespace {

struct Case {
  const char* desc;
  std::vector<FItem> items;
  std::string expected;
};

void check_table(const std::vector<Case>& table) {
  for (const auto& c : table) EXPECT_EQ(fformat_items(c.desc, c.items), c.expected) << "descriptor " << c.desc;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(FFormat, LiteralsAndIntegerLogLines) {
  check_table({
      {R"(("   DOMAIN   ind_min                 ind_max"))", {}, "   DOMAIN   ind_min                 ind_max"},
      {R"((" Working with nproc = ",I4," for ndim = ",I1))", {4, 3}, " Working with nproc =    4 for ndim = 3"},
      // Doubled quotes of both kinds stand for one quote.
      {R"(('It''s ',"say ""hi""",'"'))", {}, R"(It's say "hi"")"},
      {"(' Level ',I2,' has ',I10,' grids (',3(I8,','),')')", {3, 1234, 10, 20, 15},
       " Level  3 has       1234 grids (      10,      20,      15,)"},
      {"('CPU # ',I5,' produces a new sink for clump # ',I6)", {2, 17},
       "CPU #     2 produces a new sink for clump #     17"},
      {R"(("levelmax    =",I11))", {std::int64_t{12345678901}}, "levelmax    =12345678901"},
      {"(' Entering amr_step',i1,' for level',i2)", {1, 7}, " Entering amr_step1 for level 7"},
  });
}

TEST(FFormat, IntegerEditing) {
  check_table({
      {"(I4)", {12345}, "****"},
      {"(I4)", {-123}, "-123"},
      {"(I3)", {-123}, "***"},
      {"(i1)", {10}, "*"},
      {"(i5)", {0}, "    0"},
      {"(I6.3)", {7}, "   007"},
      {"(I6.3)", {-7}, "  -007"},
      {"(I3.0)", {0}, "   "},
      {"(I12)", {std::int32_t{-2147483647 - 1}}, " -2147483648"},
      {"(I12)", {std::int64_t{-12345678901}}, "-12345678901"},
      {"(I10)", {std::int64_t{-12345678901}}, "**********"},
  });
}

TEST(FFormat, FixedEditing) {
  check_table({
      {"(' Used memory:',F9.1,' MB')", {1024.0}, " Used memory:   1024.0 MB"},
      {"(F7.3)", {0.3}, "  0.300"},
      {"(F4.1)", {7.29}, " 7.3"},
      {"(F4.1)", {100.0}, "****"},
      {"(F12.3)", {1e10}, "************"},
      // The zero before the point goes first when the field is short, but not
      // when it would be the only digit.
      {"(F4.3)", {0.3}, ".300"},
      {"(F5.3)", {-0.3}, "-.300"},
      {"(F6.3)", {-0.3}, "-0.300"},
      {"(F2.0)", {0.3}, "0."},
      {"(F1.0)", {0.3}, "*"},
      {"(F3.0)", {0.6}, " 1."},
      // A negative value that rounds to zero, and negative zero, keep the sign.
      {"(F7.3)", {-0.0001}, " -0.000"},
      {"(F7.3)", {-0.0}, " -0.000"},
      {"(F7.3)", {0.0}, "  0.000"},
      // Rounding is half to even on the exact binary value: 2.5, 0.125 and
      // 0.25 are exact ties; 0.05 is a little above 1/20, 0.35 a little below 7/20.
      {"(F3.0)", {2.5}, " 2."},
      {"(F3.0)", {3.5}, " 4."},
      {"(F6.2)", {0.125}, "  0.12"},
      {"(F6.2)", {0.375}, "  0.38"},
      {"(F5.1)", {0.25}, "  0.2"},
      {"(F5.1)", {0.05}, "  0.1"},
      {"(F5.1)", {0.35}, "  0.3"},
      {"(F11.8)", {1.0 / 3.0}, " 0.33333333"},
      // A 4-byte real is edited from its own value: 0.1f is 0.100000001490116...
      {"(F12.9)", {0.1f}, " 0.100000001"},
      {"(f12.3,4x,f6.1,4x,a)", {12.5, 100.0f, "TOTAL"}, "      12.500     100.0    TOTAL"},
      {"(a,f8.2,a,f12.2,a,f12.2,a)", {"a", 1.0, "b", -2.5, "c", 1e6, "d"},
       "a    1.00b       -2.50c  1000000.00d"},
  });
}

TEST(FFormat, ExponentEditing) {
  check_table({
      {"(E15.6)", {1.0}, "   0.100000E+01"},
      {"(E23.15)", {0.1}, "  0.100000000000000E+00"},
      {"(E23.15)", {-4.3}, " -0.430000000000000E+01"},
      {"(E24.12)", {1.0 / 3.0}, "      0.333333333333E+00"},
      {"(E15.6)", {0.0}, "   0.000000E+00"},
      {"(E15.6)", {-0.0}, "  -0.000000E+00"},
      // The optional zero goes first, then the field overflows.
      {"(E11.6)", {1.0}, ".100000E+01"},
      {"(E12.6)", {-1.0}, "-.100000E+01"},
      {"(E10.6)", {1.0}, "**********"},
      // Rounding carries into the exponent.
      {"(E10.3)", {9.9996}, " 0.100E+02"},
      // Exponents beyond two digits drop the letter.
      {"(E15.6)", {1e-100}, "   0.100000E-99"},
      {"(E15.6)", {1e99}, "   0.100000+100"},
      {"(E15.6)", {1.5e-101}, "   0.150000-100"},
      {"(2I10,E24.12)", {1, 2, 3.0}, "         1         2      0.300000000000E+01"},
      {"(I8,1X,E23.15,1X,E23.15)", {5, 0.5, -2.0},
       "       5   0.500000000000000E+00  -0.200000000000000E+01"},
      // More digits than any fixed buffer: the double nearest 0.1 is exactly
      // 0.1000000000000000055511151231257827021181583404541015625 (55 digits),
      // then zeros; 1/3 is 0x1.5555555555555p-2, exactly the decimal
      // 0.333333333333333314829616256247390992939472198486328125 (54 digits).
      {"(E90.70)", {0.1},
       std::string(14, ' ') + "0.1000000000000000055511151231257827021181583404541015625" +
           std::string(15, '0') + "E+00"},
      {"(ES80.65)", {-1.0 / 3.0},
       std::string(8, ' ') + "-3.33333333333333314829616256247390992939472198486328125" + std::string(12, '0') +
           "E-01"},
  });
}

TEST(FFormat, ScaleFactor) {
  check_table({
      {"(1pe9.2)", {0.0}, " 0.00E+00"},
      {"(1pe12.5)", {1e10}, " 1.00000E+10"},
      {"(1pe10.3)", {0.1}, " 1.000E-01"},
      {"(1pe10.3)", {-9.9996}, "-1.000E+01"},
      {"(1PE18.9E2)", {123.456}, "   1.234560000E+02"},
      {"(1PE18.9E2)", {-1.5e-7}, "  -1.500000000E-07"},
      {"(1PE18.9E2)", {1e100}, "******************"},
      {"(1PE18.9E2)", {1e-100}, "******************"},
      // kP with E: k digits before the point, d-k+1 after; -kP: k zeros after it.
      {"(2pe12.4)", {1234.5}, "  12.345E+02"},
      {"(-1pe12.4)", {1234.5}, "  0.0123E+05"},
      // With F the value is multiplied by 10^k; the factor holds until the next P.
      {"(1pe10.3,f8.3)", {0.1, 2.5}, " 1.000E-01  25.000"},
      {"(1pe10.3,0pf8.3)", {0.1, 2.5}, " 1.000E-01   2.500"},
      {"(-2pf8.3)", {1234.5}, "  12.345"},
      {"(-2pf8.0)", {1250.0}, "     12."},  // exact tie at the hundreds: to even
      {"(-2pf8.0)", {1350.0}, "     14."},
      {"(' Level=',I6,' New star=',I6,' Tot=',I10,' Mass=',1PE10.3,' Lost=',0PF5.1,'%')",
       {3, 12, 345, 0.0125, 4.25},
       " Level=     3 New star=    12 Tot=       345 Mass= 1.250E-02 Lost=  4.2%"},
      {"(' Fine step=',i7,' t=',1pe12.5,' dt=',1pe10.3,  ' a=',1pe10.3,' mem=',0pF4.1,'% ',0pF4.1,'%')",
       {42, 1.5, 0.0125, 1.0, 12.34, 5.0},
       " Fine step=     42 t= 1.50000E+00 dt= 1.250E-02 a= 1.000E+00 mem=12.3%  5.0%"},
      // The factor also holds across a reversion.
      {"(1pe9.2,(f6.2))", {1.0, 0.5, 0.25}, " 1.00E+00  5.00\n  2.50"},
      // ES ignores the scale factor.
      {"(ES12.4)", {1234.5}, "  1.2345E+03"},
      {"(2p,es10.2)", {0.5}, "  5.00E-01"},
      {"(es10.3)", {0.0}, " 0.000E+00"},
      {"(ES12.3E3)", {-2.5e-5}, " -2.500E-005"},
  });
}

TEST(FFormat, TextAndLogical) {
  check_table({
      {"(A)", {"abc"}, "abc"},
      {"(a)", {""}, ""},
      {"(A10)", {"dt_acc/dt"}, " dt_acc/dt"},
      {"(A2)", {"hello"}, "he"},
      {"(A1,I1,A2)", {"x", 3, "yz"}, "x3yz"},
      {"(135A)", {"ab", "c", "de"}, "abcde"},
      {R"(("ordering type=",A80))", {"hilbert"}, "ordering type=" + blanks(73) + "hilbert"},
      {"(A10,2X,F10.6,2X,A20,2X,I10)", {"ab", 0.5, "cd", 7},
       blanks(8) + "ab" + blanks(4) + "0.500000" + blanks(20) + "cd" + blanks(11) + "7"},
      {"(L1,L3)", {true, false}, "T  F"},
  });
}

TEST(FFormat, BlanksRecordsAndRepeats) {
  check_table({
      {"(I2,3X,I2)", {1, 2}, " 1    2"},
      {"(I2,X,I2)", {1, 2}, " 1  2"},
      // A trailing X transmits nothing when the record ends there.
      {"(256(I8,1X))", {1, 2, 3}, "       1        2        3"},
      {"(I10,X,I10,5(X,1PE18.9E2))", {1, 2, 1.0, -2.0},
       "         1          2    1.000000000E+00   -2.000000000E+00"},
      {"(/a)", {"hi"}, "\nhi"},
      {"(/a,i7,a)", {"x", 5, "y"}, "\nx      5y"},
      {"(I2/I2)", {1, 2}, " 1\n 2"},
      {"(I2,2/I2)", {1, 2}, " 1\n\n 2"},
      {"(5(f12.3,2x),f6.1,2x,2i4,4x,a24)", {1.0, 2.0, 3.0, 4.0, 0.5, 50.0, 1, 2, "label"},
       "       1.000         2.000         3.000         4.000         0.500    50.0     1   2    " +
           blanks(19) + "label"},
  });
}

TEST(FFormat, ReversionAndStop) {
  check_table({
      // No group: the whole format again, one record per pass.
      {"('[',I1,']')", {1, 2}, "[1]\n[2]"},
      // From the last top-level group, with its repeat count, to the end.
      {"(I4,2(I3))", {1, 2, 3, 4, 5, 6, 7}, "   1  2  3\n  4  5\n  6  7"},
      {"(2(I2,1X),I3)", {1, 2, 3, 4, 5, 6}, " 1  2   3\n 4  5   6"},
      {"(I2,(I2,(I1)),I1)", {1, 2, 3, 4, 5, 6, 7, 8}, " 1 234\n 567\n 8"},
      // Items run out: output goes on through literals up to the next data descriptor.
      {"(' Fine step=',i7,' t=',1pe12.5,' dt=',1pe10.3,  ' a=',1pe10.3,' mem=',0pF4.1,'% ',0pF4.1,'%')",
       {42, 1.5, 0.0125, 1.0, 12.34},
       " Fine step=     42 t= 1.50000E+00 dt= 1.250E-02 a= 1.000E+00 mem=12.3% "},
      {"('   ==> Step=',i5,' Error=',2(1pe10.3,1x))", {3, 0.5}, "   ==> Step=    3 Error= 5.000E-01"},
      {R"((" Initial conditions for level =",I4))", {}, " Initial conditions for level ="},
      {"(A)", {}, ""},
      {"(/a)", {}, "\n"},
      {"(100e15.6)", {1.0, 2.0}, "   0.100000E+01   0.200000E+01"},
  });
}

TEST(FFormat, CaseBlanksAndContainers) {
  EXPECT_EQ(fformat("(i3,1x,a)", 7, "rho"), fformat("(I3,1X,A)", 7, "rho"));
  EXPECT_EQ(fformat("( I3 , 1 X , A )", 7, "rho"), "  7 rho");
  EXPECT_EQ(fformat("(3I4)", std::array<int, 3>{1, -2, 3}), "   1  -2   3");
  const std::vector<double> v{0.5, 1.5};
  EXPECT_EQ(fformat("(A,2F5.1,A)", "v=", v, "."), "v=  0.5  1.5.");
  const std::string s = "name";
  EXPECT_EQ(fformat("(A6)", s), "  name");
}

TEST(FFormat, ManyItemsRevertPerHundred) {
  std::vector<double> v(250);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = double(i + 1);
  const auto recs = fformat_records("(100e15.6)", std::vector<FItem>(v.begin(), v.end()));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].size(), 1500u);
  EXPECT_EQ(recs[1].size(), 1500u);
  EXPECT_EQ(recs[2].size(), 750u);
  EXPECT_EQ(recs[0].substr(0, 15), "   0.100000E+01");
  EXPECT_EQ(recs[1].substr(0, 15), "   0.101000E+03");
  EXPECT_EQ(recs[2].substr(735), "   0.250000E+03");
  EXPECT_EQ(fformat_records("(/a)", std::vector<FItem>{"hi"}), (std::vector<std::string>{"", "hi"}));
}

TEST(FFormat, NaNAndInfinity) {
  check_table({
      {"(F8.3)", {kNaN}, "     NaN"},
      {"(F3.1)", {kNaN}, "NaN"},
      {"(F2.1)", {kNaN}, "**"},
      {"(F8.3)", {kInf}, "Infinity"},
      {"(F7.3)", {kInf}, "    Inf"},
      {"(F3.1)", {kInf}, "Inf"},
      {"(F9.3)", {-kInf}, "-Infinity"},
      {"(F8.3)", {-kInf}, "    -Inf"},
      {"(F4.1)", {-kInf}, "-Inf"},
      {"(F3.1)", {-kInf}, "***"},
      {"(1pe10.3)", {kNaN}, "       NaN"},
      {"(E15.6)", {-kInf}, "      -Infinity"},
      {"(E15.6)", {float(kInf)}, "       Infinity"},
  });
}

TEST(FFormat, ProgrammingErrorsThrow) {
  EXPECT_THROW(fformat("(A)", 5), std::logic_error);
  EXPECT_THROW(fformat("(A)", 1.5), std::logic_error);
  EXPECT_THROW(fformat("(I4)", "five"), std::logic_error);
  EXPECT_THROW(fformat("(I4)", 5.0), std::logic_error);
  EXPECT_THROW(fformat("(I4)", true), std::logic_error);
  EXPECT_THROW(fformat("(F8.3)", 5), std::logic_error);
  EXPECT_THROW(fformat("(L1)", 1), std::logic_error);
  EXPECT_THROW(fformat("('abc)"), std::logic_error);
  EXPECT_THROW(fformat("(I4"), std::logic_error);
  EXPECT_THROW(fformat("I4"), std::logic_error);
  EXPECT_THROW(fformat("(Z4)", 5), std::logic_error);
  EXPECT_THROW(fformat("(F8)", 5.0), std::logic_error);
  // Items left over and nothing to write them with.
  EXPECT_THROW(fformat("('abc')", 5), std::logic_error);
  EXPECT_THROW(fformat("(I2,2('x'))", 1, 2), std::logic_error);
  // E needs -d < k < d+2.
  EXPECT_THROW(fformat("(-3pe10.2)", 1.0), std::logic_error);
  EXPECT_THROW(fformat("(4pe10.2)", 1.0), std::logic_error);
  try {
    fformat("(I4,A)", 1, 2);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("item 2"), std::string::npos) << e.what();
  }
}

TEST(FreeLine, Goldens) {
  EXPECT_EQ(free_line("Total running time:", 12.34f, "s"), " Total running time:   12.3400002     s");
  EXPECT_EQ(free_line(0.1), "  0.10000000000000001     ");
  EXPECT_EQ(free_line(1e20), "   1.0000000000000000E+020");
  EXPECT_EQ(free_line(5), "           5");
}

TEST(FreeLine, EightByteReals) {
  EXPECT_EQ(free_line(1.0), "   1.0000000000000000     ");
  EXPECT_EQ(free_line(-4.3), "  -4.2999999999999998     ");
  EXPECT_EQ(free_line(0.0), "   0.0000000000000000     ");
  EXPECT_EQ(free_line(-0.0), "  -0.0000000000000000     ");
  EXPECT_EQ(free_line(1e-5), "   1.0000000000000001E-005");
  EXPECT_EQ(free_line(0.09), "   8.9999999999999997E-002");
  EXPECT_EQ(free_line(123456.789), "   123456.78900000000     ");
  EXPECT_EQ(free_line(9.9e16), "   99000000000000000.     ");
  EXPECT_EQ(free_line(1e17), "   1.0000000000000000E+017");
  EXPECT_EQ(free_line(-0.0025), "  -2.5000000000000001E-003");
  EXPECT_EQ(free_line(1e-100), "   1.0000000000000000E-100");
}

TEST(FreeLine, FourByteReals) {
  EXPECT_EQ(free_line(1.0f), "   1.00000000    ");
  EXPECT_EQ(free_line(0.1f), "  0.100000001    ");
  EXPECT_EQ(free_line(-2.5f), "  -2.50000000    ");
  EXPECT_EQ(free_line(123456789.0f), "   123456792.    ");
  EXPECT_EQ(free_line(1e9f), "   1.00000000E+09");
  EXPECT_EQ(free_line(1e10f), "   1.00000000E+10");
  EXPECT_EQ(free_line(0.01f), "   9.99999978E-03");
}

TEST(FreeLine, ItemsAndSpacing) {
  EXPECT_EQ(free_line(), "");
  EXPECT_EQ(free_line(" "), "  ");
  EXPECT_EQ(free_line(true), " T");
  EXPECT_EQ(free_line("File ", "x.nml", " does not exist"), " File x.nml does not exist");
  EXPECT_EQ(free_line("a", 5, "b", "c", true, 2.5f), " a           5 bc T   2.50000000    ");
  EXPECT_EQ(free_line(1, 2), "           1           2");
  EXPECT_EQ(free_line(std::int64_t{7}), "           7");
  EXPECT_EQ(free_line(std::int64_t{12345678901}), " 12345678901");
  EXPECT_EQ(free_line(std::int64_t{-12345678901}), " -12345678901");
  EXPECT_EQ(free_line(-2147483647 - 1), " -2147483648");
  EXPECT_EQ(free_line(false, 1.0), " F   1.0000000000000000     ");
}

}  // namespace
}  // namespace korvel
