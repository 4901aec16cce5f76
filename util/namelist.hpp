// Reader of parameter files in namelist syntax.
//
//   &amr_params levelmin=7, levelmax=10, nexpand=2*1,4 ! comment
//   ngridtot=2000000 /
//
// A Group lists the keys a group accepts, each bound to the field that
// receives its value; NamelistFile::read finds the first group of that name
// (names of groups and keys are not case-sensitive) from the start of the
// file and assigns every value it holds. Fields that the file does not
// mention keep the values they had, so callers set defaults first.
//
// Syntax, as Fortran compilers read namelist input:
//   - a group opens with &name (or $name) and closes with / (or &end, $end);
//     text outside groups is ignored;
//   - key = value items are separated by commas, blanks or line ends;
//     ! starts a comment that runs to the end of the line (outside quotes);
//   - arrays: a value list fills elements from the first one, key(k) = ...
//     from element k; r*value repeats a value r times; an empty item (two
//     commas in a row, or r* alone for r of them) leaves its element as it was;
//   - logicals: an optional '.' then T or F, the rest up to the next
//     separator ignored (.true., .f., T, false, ...);
//   - texts in single or double quotes, a doubled quote standing for one;
//     an unquoted text runs to the next blank, comma, '/' or '!';
//   - reals in Fortran forms: 1, 1., .5, 1e-4, 1.0d0, -2.5E+01, +3.
//
// The values of a group are assigned only once the whole group has been read
// without error, so a failed read changes no field.
//
// Errors (a key the group does not know, a value that does not fit its key,
// an index outside an array, more values than elements, a missing required
// group, a group or text that does not end, a file that cannot be read, is
// longer than most_namelist_bytes or holds a NUL byte anywhere) throw
// NamelistError, whose message is one line naming the file, the group and
// the item.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::nml {

// The longest parameter file read, which every process reads whole itself:
// one with every group and every table at its largest (1000 output times,
// 100 levels, 100 regions) is well under 1 MB.
inline constexpr std::uint64_t most_namelist_bytes = std::uint64_t(4) << 20;
// How a refusal for size names that bound.
inline constexpr const char* namelist_limit = "a parameter file may hold";

class NamelistError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Group {
 public:
  explicit Group(std::string name);

  // Binding the same key twice is a programming error (std::logic_error),
  // as is an array with hi < lo.

  // Scalars.
  Group& bind(std::string_view key, std::int32_t& v);
  Group& bind(std::string_view key, std::int64_t& v);
  Group& bind(std::string_view key, double& v);
  Group& bind(std::string_view key, bool& v);
  // Text of at most len characters (longer values are cut, as a fixed-length
  // text variable would keep them); stored without trailing blanks.
  Group& bind_text(std::string_view key, std::string& v, std::size_t len);

  // Arrays: element k (lo <= k <= hi) is data[k - lo]. A value list fills
  // elements from lo on; key(k) = ... starts at element k.
  Group& bind_array(std::string_view key, std::int32_t* data, int lo, int hi);
  Group& bind_array(std::string_view key, std::int64_t* data, int lo, int hi);
  Group& bind_array(std::string_view key, double* data, int lo, int hi);
  Group& bind_array(std::string_view key, bool* data, int lo, int hi);
  Group& bind_text_array(std::string_view key, std::string* data, int lo, int hi, std::size_t len);

  // A key that is accepted and whose values are dropped (with or without an
  // index).
  Group& accept(std::string_view key);

  const std::string& name() const { return name_; }

  struct Binding;  // defined in namelist.cpp
  // The binding of key (any case), or nullptr.
  const Binding* find(std::string_view key) const;

 private:
  std::string name_;
  std::vector<std::shared_ptr<Binding>> bindings_;
  Group& add(std::shared_ptr<Binding> b);
};

class NamelistFile {
 public:
  // Reads the whole file; throws NamelistError when it cannot be read.
  explicit NamelistFile(std::string path);

  // Assigns the values of the first group named g.name(); false (and nothing
  // assigned) when the file has no such group.
  bool read(const Group& g) const;
  // As read, but a missing group is an error.
  void read_required(const Group& g) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string text_;
};

}  // namespace korvel::nml
