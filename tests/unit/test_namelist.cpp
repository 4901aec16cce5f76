// Namelist reader: the syntax users write, and every read error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "support/named_pipe.hpp"
#include "util/namelist.hpp"
#include "support/scratch_dir.hpp"

namespace {

using korvel::nml::Group;
using korvel::nml::NamelistError;
using korvel::nml::NamelistFile;
namespace fs = std::filesystem;

// One field of every kind the reader fills, with distinct defaults.
struct Fields {
  // Each default differs from every value the syntax cases write, so any assignment the reader
  // makes shows up when `got` is compared with `want`.
  std::int32_t i = 7;
  std::int64_t l = 8;
  double x = 0.25;
  bool flag = false;
  std::string s = "dflt";                              // 16 characters
  std::array<std::int32_t, 5> ia{10, 20, 30, 40, 50};  // ia(1:5)
  // Element k of the bound range xa(0:3) lives at xa[k - 0], whereas ia(1:5) puts ia(k) at ia[k -
  // 1]. So "ia(3) = 7, 8" fills ia[2] and ia[3].
  std::array<double, 4> xa{0.5, 0.5, 0.5, 0.5};        // xa(0:3)
  std::array<bool, 3> la{false, true, false};          // la(1:3)
  std::array<std::int64_t, 2> na{1, 2};                // na(1:2)
  std::array<std::string, 3> sa{"a", "b", "c"};        // sa(1:3), 8 characters
  // The defaulted comparison checks every member, arrays and texts included. The EXPECT_EQ(got,
  // want) checks rely on it to catch a single stray element.
  bool operator==(const Fields&) const = default;
};

// gtest picks up this overload through argument-dependent lookup. A failed EXPECT_EQ on Fields
// then prints readable field values instead of raw bytes. The bools print as 0 or 1.
void PrintTo(const Fields& f, std::ostream* os) {
  *os << "i=" << f.i << " l=" << f.l << " x=" << f.x << " flag=" << f.flag << " s=[" << f.s << "] ia=";
  for (auto v : f.ia) *os << v << ',';
  *os << " xa=";
  for (auto v : f.xa) *os << v << ',';
  *os << " la=";
  for (auto v : f.la) *os << v << ',';
  *os << " na=";
  for (auto v : f.na) *os << v << ',';
  *os << " sa=";
  for (const auto& v : f.sa) *os << '[' << v << "],";
}

// Binds each field of `f` under its key, so reads through the returned group write straight into
// `f`, and `f` must outlive them. The two numbers after each array pointer are the lower and upper
// index the file may use. "ignored" is accepted with any values and stored nowhere, as the last
// syntax case checks.
Group test_group(Fields& f) {
  Group g("test_params");
  g.bind("i", f.i)
      .bind("l", f.l)
      .bind("x", f.x)
      .bind("flag", f.flag)
      .bind_text("s", f.s, 16)
      .bind_array("ia", f.ia.data(), 1, 5)
      .bind_array("xa", f.xa.data(), 0, 3)
      .bind_array("la", f.la.data(), 1, 3)
      .bind_array("na", f.na.data(), 1, 2)
      .bind_text_array("sa", f.sa.data(), 1, 3, 8)
      .accept("ignored");
  // The bindings refer to `f`, not to the group, so returning the group keeps them pointing at the
  // caller's Fields.
  return g;
}

// The message of the error that reading the group from the file raises, or
// "no error".
std::string error_reading(const std::string& path, Fields& got) {
  // The file is opened and the group read in one expression. A NamelistError from either step,
  // such as a size, NUL or syntax failure, lands in the catch below.
  try {
    NamelistFile(path).read(test_group(got));
  } catch (const NamelistError& e) {
    return e.what();
  }
  // A plain string stands for success, so a read that should have failed shows up as a mismatched
  // message rather than as a crash.
  return "no error";
}

class NamelistTest : public ::testing::Test {
 protected:
  // Each test writes its files under the directory that testsupport::test_dir() returns.
  void SetUp() override { dir_ = testsupport::test_dir(); }

  // Every call with the default name rewrites the same params.nml. The loops below read each
  // case's file before the next case overwrites it.
  std::string write(const std::string& text, const std::string& name = "params.nml") {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps "\r\n" and embedded NUL bytes exactly as given. The temporary stream is
    // flushed and closed at the end of this statement, before the path is returned and read.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path dir_;
};

struct SyntaxCase {
  const char* what;
  const char* text;
  // Starts from a default-constructed Fields and sets only what the text should change. An empty
  // lambda therefore means that every default must survive.
  std::function<void(Fields&)> expect;  // applied to the defaults
};

TEST_F(NamelistTest, SyntaxCases) {
  // Each entry pairs a namelist text with the fields it must change. For example, "ia = 2*4, 3*9"
  // repeats 4 twice and 9 three times, giving ia = {4, 4, 9, 9, 9}.
  const SyntaxCase cases[] = {
      {"scalars of every kind", "&test_params i=3, l=-12345678901, x=2.5, flag=.true., s='abc' /",
       [](Fields& f) { f.i = 3; f.l = -12345678901; f.x = 2.5; f.flag = true; f.s = "abc"; }},
      {"blanks and line ends separate items", "&test_params\n  i = 3\n x=1e-4   flag=T\n/\n",
       [](Fields& f) { f.i = 3; f.x = 1e-4; f.flag = true; }},
      {"no blanks at all, unquoted text ends at the slash", "&test_params i=1,x=2,flag=t,s=abc/",
       [](Fields& f) { f.i = 1; f.x = 2; f.flag = true; f.s = "abc"; }},
      {"names of group and keys in any case", "&TEST_Params I=4 X=1.5 FLAG=.TRUE. Ia(2)=5 /",
       [](Fields& f) { f.i = 4; f.x = 1.5; f.flag = true; f.ia[1] = 5; }},
      {"$name ... $end", "$test_params i=5 $end", [](Fields& f) { f.i = 5; }},
      {"&name ... &END", "&test_params i=6\n&END\n", [](Fields& f) { f.i = 6; }},
      {"text outside groups is ignored",
       "This file / has i=99 and 'quotes\n&other_params i=1 /\n&test_params i=2 /\ntrailing i=100 &",
       [](Fields& f) { f.i = 2; }},
      {"a group given twice: the first is read", "&test_params i=1 /\n&test_params i=2 x=3 /",
       [](Fields& f) { f.i = 1; }},
      {"longer group names do not match", "&test_params_extra i=9 /\n&test_paramsx i=8 /\n&test_params i=3 /",
       [](Fields& f) { f.i = 3; }},
      {"a group named in a comment is not read", "! &test_params i=9 /\n&test_params i=3 /",
       [](Fields& f) { f.i = 3; }},
      {"comments, also holding quotes and slashes",
       "&test_params ! i=9 / it's\n i=3 ! x=5 \"\n s='a!b' ! ' / \n /",
       [](Fields& f) { f.i = 3; f.s = "a!b"; }},
      {"empty group", "&test_params /", [](Fields&) {}},
      {"empty group, slash attached", "&test_params/", [](Fields&) {}},
      {"CR LF line ends", "&test_params\r\n i=3\r\n s='ab'\r\n/\r\n", [](Fields& f) { f.i = 3; f.s = "ab"; }},
      {"a key given twice: the last value holds", "&test_params i=1, i=2 /", [](Fields& f) { f.i = 2; }},
      {"integer limits", "&test_params i=-2147483648 l=-9223372036854775808 na=9223372036854775807 /",
       [](Fields& f) {
         // The most negative value of each width must be accepted even though its magnitude is one
         // more than the largest positive value.
         f.i = INT32_MIN;
         f.l = INT64_MIN;
         f.na[0] = INT64_MAX;
       }},
      {"integer forms", "&test_params i=+42 ia=-0, 007 /", [](Fields& f) { f.i = 42; f.ia[0] = 0; f.ia[1] = 7; }},
      {"real forms 1", "&test_params xa = 1, 1., .5, 1e-4 /",
       [](Fields& f) { f.xa = {1.0, 1.0, 0.5, 1e-4}; }},
      {"real forms 2", "&test_params xa = 1.0d0, 1.D-3, -2.5E+01, +3 /",
       [](Fields& f) { f.xa = {1.0, 1e-3, -25.0, 3.0}; }},
      {"real forms 3", "&test_params xa = 2.5q2, -.5e1, 1.7976931348623157e308, 4.9e-324 /",
       [](Fields& f) { f.xa = {250.0, -5.0, 1.7976931348623157e308, 4.9e-324}; }},
      {"logicals .true. .f. T", "&test_params la = .true., .f., T /", [](Fields& f) { f.la = {true, false, true}; }},
      {"logicals .FALSE. true f", "&test_params la = .FALSE. true f /",
       [](Fields& f) { f.la = {false, true, false}; }},
      {"logicals: only the T or F counts", "&test_params la = .t., Fred, .Txyz /",
       [](Fields& f) { f.la = {true, false, true}; }},
      {"a key after logical values is a key", "&test_params la = T, T\n flag = T /",
       [](Fields& f) { f.la = {true, true, false}; f.flag = true; }},
      {"list fills from the first element", "&test_params ia = 5, 6 /", [](Fields& f) { f.ia[0] = 5; f.ia[1] = 6; }},
      {"list fills from the lower bound", "&test_params xa = 1, 2 /", [](Fields& f) { f.xa[0] = 1; f.xa[1] = 2; }},
      {"key(k) = list fills from element k", "&test_params ia(3) = 7, 8 /",
       [](Fields& f) { f.ia[2] = 7; f.ia[3] = 8; }},
      {"key(k) with blanks, lower bound 0", "&test_params ia ( 5 ) = 1 xa(0)=9, xa(3)=4 /",
       [](Fields& f) { f.ia[4] = 1; f.xa[0] = 9; f.xa[3] = 4; }},
      {"r*v repeats", "&test_params ia = 2*4, 3*9 /", [](Fields& f) { f.ia = {4, 4, 9, 9, 9}; }},
      {"r*v up to the last element", "&test_params ia(4) = 2*3 /", [](Fields& f) { f.ia[3] = 3; f.ia[4] = 3; }},
      {"r*v of logicals and texts", "&test_params la = 3*T sa = 2*'q' /",
       [](Fields& f) { f.la = {true, true, true}; f.sa[0] = f.sa[1] = "q"; }},
      {"8-byte integer array", "&test_params na = 2*-5 /", [](Fields& f) { f.na = {-5, -5}; }},
      {"an empty item keeps its element", "&test_params ia = 1,,3 /", [](Fields& f) { f.ia[0] = 1; f.ia[2] = 3; }},
      {"an empty first item", "&test_params ia = ,2 /", [](Fields& f) { f.ia[1] = 2; }},
      {"empty items with blanks", "&test_params ia = 1 , , 3 /", [](Fields& f) { f.ia[0] = 1; f.ia[2] = 3; }},
      {"r* alone keeps r elements", "&test_params ia = 2*, 7 /", [](Fields& f) { f.ia[2] = 7; }},
      {"r* alone up to the last element", "&test_params ia(2) = 1, 3* /", [](Fields& f) { f.ia[1] = 1; }},
      {"a trailing comma is no item", "&test_params ia = 1, 2, 3, 4, 5, /",
       [](Fields& f) { f.ia = {1, 2, 3, 4, 5}; }},
      {"values separated by blanks", "&test_params ia = 1 2\n 3 /", [](Fields& f) { f.ia[0] = 1; f.ia[1] = 2; f.ia[2] = 3; }},
      {"no value leaves the key", "&test_params i = x = 3 /", [](Fields& f) { f.x = 3; }},
      {"double quotes holding a single quote", "&test_params s = \"it's\" /", [](Fields& f) { f.s = "it's"; }},
      {"doubled single quote", "&test_params s = 'it''s' /", [](Fields& f) { f.s = "it's"; }},
      {"doubled double quote", "&test_params s = \"say \"\"hi\"\"\" /", [](Fields& f) { f.s = "say \"hi\""; }},
      {"texts hold commas, blanks, slashes and !", "&test_params s = 'a, b / c ! d' /",
       [](Fields& f) { f.s = "a, b / c ! d"; }},
      {"text cut to its length", "&test_params s = 'abcdefghijklmnopqrstu' sa='123456789' /",
       [](Fields& f) { f.s = "abcdefghijklmnop"; f.sa[0] = "12345678"; }},
      {"trailing blanks dropped, leading kept", "&test_params s = '  ab   ' /", [](Fields& f) { f.s = "  ab"; }},
      {"empty text", "&test_params s = '' /", [](Fields& f) { f.s = ""; }},
      {"text continued on the next line", "&test_params s = 'ab\ncd' /", [](Fields& f) { f.s = "abcd"; }},
      {"unquoted text", "&test_params s = hilbert\n i = 2 /", [](Fields& f) { f.s = "hilbert"; f.i = 2; }},
      {"text array, both quote kinds", "&test_params sa = 'x', \"y\" /", [](Fields& f) { f.sa[0] = "x"; f.sa[1] = "y"; }},
      {"text array from element k", "&test_params sa(2) = 'x' 'y' /", [](Fields& f) { f.sa[1] = "x"; f.sa[2] = "y"; }},
      {"an accepted key takes any values", "&test_params ignored = 1, 'x', 3*4, , ignored(77) = T i = 2 /",
       [](Fields& f) { f.i = 2; }},
  };
  // Each case starts from fresh defaults in both `got` and `want`, so one case's values cannot
  // leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields got;
    Fields want;
    c.expect(want);
    try {
      // read must return true because the group is present in every syntax case.
      EXPECT_TRUE(NamelistFile(write(c.text)).read(test_group(got)));
    } catch (const NamelistError& e) {
      // An unexpected error is recorded without leaving the loop. The comparison below then also
      // reports which fields differ.
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(got, want);
  }
}

struct ErrorCase {
  const char* text;
  // Each message starts with "Error reading namelist file <path>: group &test_params", and this
  // holds the rest. Item errors name the element a value fell on. For example, "ia(2) = 1, 2.5"
  // puts 2.5 on ia(3), so the item is reported as "ia(3) = 2.5".
  const char* tail;  // the message after "...: group &test_params"
};

TEST_F(NamelistTest, ReadErrorsNameFileGroupAndItemAndAssignNothing) {
  // The cases cover overflow, wrong value kinds, bad or out-of-range indexes, too many values, a
  // zero repeat count and broken quoting. The last two cover a group left unclosed by the end of
  // the file or by the start of another group.
  const ErrorCase cases[] = {
      {"&test_params levlmax=3 /", ", item \"levlmax\": unknown key (line 1)"},
      {"&test_params i=3\n\n levlmax=3 /", ", item \"levlmax\": unknown key (line 3)"},
      {"&test_params i = 1.5 /", ", item \"i = 1.5\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params i = 1e3 /", ", item \"i = 1e3\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params i = 2147483648 /", ", item \"i = 2147483648\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params i = -2147483649 /", ", item \"i = -2147483649\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params i = abc /", ", item \"i = abc\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params i = '3' /", ", item \"i = '3'\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params i = 3x /", ", item \"i = 3x\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params l = 9223372036854775808 /",
       ", item \"l = 9223372036854775808\": value does not fit an 8-byte integer (line 1)"},
      {"&test_params l = 2.0 /", ", item \"l = 2.0\": value does not fit an 8-byte integer (line 1)"},
      {"&test_params x = 1e400 /", ", item \"x = 1e400\": value does not fit an 8-byte real (line 1)"},
      {"&test_params x = -1d309 /", ", item \"x = -1d309\": value does not fit an 8-byte real (line 1)"},
      {"&test_params x = 1.0.0 /", ", item \"x = 1.0.0\": value does not fit an 8-byte real (line 1)"},
      {"&test_params x = 1e /", ", item \"x = 1e\": value does not fit an 8-byte real (line 1)"},
      {"&test_params x = . /", ", item \"x = .\": value does not fit an 8-byte real (line 1)"},
      {"&test_params x = T /", ", item \"x = T\": value does not fit an 8-byte real (line 1)"},
      {"&test_params x = \"1\" /", ", item \"x = \"1\"\": value does not fit an 8-byte real (line 1)"},
      {"&test_params flag = yes /", ", item \"flag = yes\": value does not fit a logical (line 1)"},
      {"&test_params flag = 1 /", ", item \"flag = 1\": value does not fit a logical (line 1)"},
      {"&test_params flag = .x. /", ", item \"flag = .x.\": value does not fit a logical (line 1)"},
      {"&test_params flag = 'T' /", ", item \"flag = 'T'\": value does not fit a logical (line 1)"},
      {"&test_params ia(2) = 1, 2.5 /", ", item \"ia(3) = 2.5\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params ia = 2*1, 2*x /", ", item \"ia(3) = 2*x\": value does not fit a 4-byte integer (line 1)"},
      {"&test_params ia(6) = 1 /", ", item \"ia(6)\": index 6 is outside ia(1:5) (line 1)"},
      {"&test_params ia(0) = 1 /", ", item \"ia(0)\": index 0 is outside ia(1:5) (line 1)"},
      {"&test_params xa(-1) = 1 /", ", item \"xa(-1)\": index -1 is outside xa(0:3) (line 1)"},
      {"&test_params ia(99999999999) = 1 /",
       ", item \"ia(99999999999)\": index 99999999999 is outside ia(1:5) (line 1)"},
      {"&test_params ia(x) = 1 /", ", item \"ia(x)\": index \"x\" is not an integer (line 1)"},
      {"&test_params ia(1:2) = 1 /", ", item \"ia(1:2)\": index \"1:2\" is not an integer (line 1)"},
      {"&test_params ia(1 = 1 /", ", item \"ia(\": missing \")\" after the index (line 1)"},
      {"&test_params i(1) = 1 /", ", item \"i(1)\": i is not an array (line 1)"},
      {"&test_params ia = 1,2,3,4,5,6 /",
       ", item \"ia\": too many values: \"6\" runs past ia(5), the last element of ia(1:5) (line 1)"},
      {"&test_params ia(4) = 3*1 /",
       ", item \"ia(4)\": too many values: \"3*1\" runs past ia(5), the last element of ia(1:5) (line 1)"},
      {"&test_params ia = 6* /",
       ", item \"ia\": too many values: \"6*\" runs past ia(5), the last element of ia(1:5) (line 1)"},
      {"&test_params ia = 1,2,3,4,5,, /",
       ", item \"ia\": too many values: an empty item runs past ia(5), the last element of ia(1:5) (line 1)"},
      {"&test_params ia = 99999999999999999999*1 /",
       ", item \"ia\": too many values: \"99999999999999999999*1\" runs past ia(5), the last element of ia(1:5) "
       "(line 1)"},
      {"&test_params i = 1, 2 /",
       ", item \"i\": too many values: \"2\" is more than the one value i holds (line 1)"},
      {"&test_params i = 1 levelmax /",
       ", item \"i\": too many values: \"levelmax\" is more than the one value i holds (line 1)"},
      {"&test_params sa = 'x' 'y' 'z' 'w' /",
       ", item \"sa\": too many values: \"'w'\" runs past sa(3), the last element of sa(1:3) (line 1)"},
      {"&test_params ia = 0*1 /", ", item \"ia = 0*\": a repeat count must be at least 1 (line 1)"},
      {"&test_params i 3 /", ", item \"i\": expected \"=\" after the key (line 1)"},
      {"&test_params 3 /", ", item \"3\": expected a key name (line 1)"},
      {"&test_params i=1, = 2 /", ", item \"=\": expected a key name (line 1)"},
      {"&test_params s = 'abc'def /", ", item \"s = 'abc'd\": no separator after the closing quote (line 1)"},
      {"&test_params i=1\n s = 'abc /\n", ", item \"s = 'abc / \": the text has no closing quote (line 2)"},
      {"&test_params i=1\n x=2\n", ": no closing \"/\" before the end of the file (the group starts on line 1)"},
      {"\n&test_params i=1\n&other_params /", ": no closing \"/\" before \"&other_params\" on line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = write(c.text);
    Fields got;
    // The whole message is compared, including the file path, the group, the item text and the
    // line number.
    EXPECT_EQ(error_reading(path, got), "Error reading namelist file " + path + ": group &test_params" + c.tail);
    // Even when valid items precede the failing one, nothing may have been assigned.
    EXPECT_EQ(got, Fields{});
  }
}

TEST_F(NamelistTest, EarlierValidItemsAreNotAssignedWhenALaterOneFails) {
  Fields got;
  // The items i, ia, s are all valid, and only the last item, x=1e400, overflows an 8-byte real.
  const std::string path = write("&test_params i=3, ia=1,2, s='new', x=1e400 /");
  EXPECT_THROW(NamelistFile(path).read(test_group(got)), NamelistError);
  // Because the earlier items are not assigned, a failed read leaves every field at its default.
  EXPECT_EQ(got, Fields{});
}

TEST_F(NamelistTest, AbsentOptionalGroupReturnsFalseAndKeepsDefaults) {
  Fields got;
  // The group name appears only in another group, after a comment mark, and without a leading "&",
  // so none of these counts as the group.
  const std::string path = write("&other_params i=1 /\n! &test_params i=2 /\n test_params i=3\n");
  // A missing group is not an error for read; it returns false and assigns nothing.
  EXPECT_FALSE(NamelistFile(path).read(test_group(got)));
  EXPECT_EQ(got, Fields{});
}

TEST_F(NamelistTest, AbsentRequiredGroupIsAnError) {
  Fields got;
  const std::string path = write("&other_params i=1 /\n");
  try {
    // read_required turns the absent group into a NamelistError instead of a false return.
    NamelistFile(path).read_required(test_group(got));
    ADD_FAILURE() << "no error";
  } catch (const NamelistError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error reading namelist file " + path + ": required group &test_params is missing");
  }
  // Present, it is read.
  NamelistFile(write("&test_params i=1 /")).read_required(test_group(got));
  EXPECT_EQ(got.i, 1);
}

TEST_F(NamelistTest, GroupsAreReadInAnyOrderFromOneFile) {
  std::int32_t a = 0, b = 0;
  Group ga("a_params"), gb("b_params");
  ga.bind("v", a);
  gb.bind("v", b);
  // One NamelistFile is read twice through a const object, and the groups are looked up in the
  // opposite order to how they appear in the file.
  const NamelistFile file(write("&b_params v=2 /\n&a_params v=1 /\n"));
  EXPECT_TRUE(file.read(ga));
  EXPECT_TRUE(file.read(gb));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

// Only a regular file is read: a named pipe would wait for a writer.
TEST_F(NamelistTest, UnreadableFileIsAnErrorNamingIt) {
  // The three paths are one that does not exist, the test directory itself, and a named pipe.
  const std::string missing = (dir_ / "no_such.nml").string(), pipe = (dir_ / "pipe.nml").string();
  // The pipe exists only while `fifo` is alive, which covers the whole loop.
  testsupport::NamedPipe fifo(pipe);
  const struct {
    std::string path, says;
  } cases[] = {
      {missing, "cannot open it (No such file or directory)"},
      {dir_.string(), "not a regular file"},
      {pipe, "not a regular file"},
  };
  for (const auto& c : cases) {
    try {
      // Constructing the file object alone must throw for each path; no read is attempted.
      NamelistFile f(c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const NamelistError& e) {
      EXPECT_EQ(std::string(e.what()), "Error reading namelist file " + c.path + ": " + c.says);
    }
  }
}

// The file is sized before it is read: one of 4 MiB is taken, one a byte
// longer is refused naming its size (the run's test of a file with a tail
// of gigabytes, refused unread, is in test_read_params.cpp).
TEST_F(NamelistTest, FileLongerThanAParameterFileMayHoldIsRefused) {
  const std::string group = "&test_params i=3 /\n";
  // 4 MiB is 4194304 bytes. The 19-byte group line is padded with 4194285 blanks so that the file
  // is exactly at the limit.
  const std::string at_bound = group + std::string((std::size_t(4) << 20) - group.size(), ' ');
  Fields got;
  EXPECT_TRUE(NamelistFile(write(at_bound)).read(test_group(got)));
  EXPECT_EQ(got.i, 3);
  // One extra newline makes 4194305 bytes, which the message must name.
  const std::string path = write(at_bound + "\n");
  // A separate Fields is used so that the accepted read above cannot mask an assignment by the
  // refused one.
  Fields untouched;
  EXPECT_EQ(error_reading(path, untouched),
            "Error reading namelist file " + path + ": it holds 4194305 bytes, more than the 4194304 a parameter file may hold");
}

// A text file holds no NUL byte: the first one is named with its line,
// inside a group or anywhere after the last, and the message is whole.
TEST_F(NamelistTest, NulByteIsNamedWithItsLine) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"&test_params i=\0 /\n"s, 1},
      {"! run\n&test_params\n i=3,\n s='a\0b' /\n"s, 4},
      {"&test_params i=3 /\n&other_params /\n! end\0\n"s, 3},
      {"&test_params i=3 /\n\n"s + std::string(1000, '\0'), 3},
      {"\0\n&test_params i=3 /\n\0"s, 1},
  };
  for (const auto& c : cases) {
    // The expected line number labels any failure from this case.
    SCOPED_TRACE(c.line);
    const std::string path = write(c.text);
    Fields got;
    // The message names the line and nothing else, whether the NUL is inside a group or after all
    // groups.
    EXPECT_EQ(error_reading(path, got),
              "Error reading namelist file " + path + ": line " + std::to_string(c.line) + " holds a NUL byte");
    // A NUL anywhere, even after the group's closing slash, must leave every field at its default.
    EXPECT_EQ(got, Fields{});
  }
}

// Misuse of a Group while binding is reported as std::logic_error, not as a NamelistError.
TEST(NamelistGroup, BindingAKeyTwiceIsAProgrammingError) {
  std::int32_t i = 0;
  double x = 0;
  std::int32_t arr[2] = {};
  Group g("g");
  g.bind("key", i);
  // Binding a second variable to a key already bound throws, whatever the variable's type.
  EXPECT_THROW(g.bind("key", x), std::logic_error);
  // Keys clash regardless of case, so "KEY" is a duplicate of "key", and so is an accepted "Key".
  EXPECT_THROW(g.bind("KEY", x), std::logic_error);
  EXPECT_THROW(g.accept("Key"), std::logic_error);
  // An array whose lower index (2) is above its upper index (1) is refused when bound.
  EXPECT_THROW(g.bind_array("arr", arr, 2, 1), std::logic_error);
  // find also ignores case, and it returns null for a key that was never bound.
  EXPECT_NE(g.find("kEy"), nullptr);
  EXPECT_EQ(g.find("other"), nullptr);
}

}  // namespace
