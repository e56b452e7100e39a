/*
 * Reads a JSON array into FlagQuery values and stops at the first element that is malformed. The
 * converter picks a reader by the element's JSON kind, and both readers pass their members through
 * the same path and number checks, so the object and array forms obey the same rules and fail with
 * the same texts. An error travels up through the Result values and gains the element's position
 * on the way out.
 */
#include "app/commands/flag_query_args.h"

#include <fmt/format.h>

namespace tovrel {
namespace {

constexpr const char* RECORD = "struct FlagQuery";

// The index counts from zero: a fault in the third file reads "element 2: …".
Error element_error(size_t index, std::string_view detail) {
  return fail(fmt::format("element {}: {}", index, detail));
}

Result<std::uint64_t> read_u64(std::string_view field, const json& value) {
  // Integers only: 1.5, 1.0 and 1e3 are numbers of another kind, as is anything past 2^64 - 1.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A json value can hold a non-negative number in signed form, which is_number_unsigned does not
  // report, so a signed 5 is accepted here. The sign test must precede the cast, which would turn
  // -1 into 2^64 - 1.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return fail(fmt::format("invalid type for `{}` in {}: expected an unsigned 64-bit integer, found {}", field,
                          RECORD, describe_json(value)));
}

Result<std::string> read_path(const json& value) {
  if (!value.is_string()) {
    return fail(fmt::format("invalid type for `path` in {}: expected a string, found {}", RECORD,
                            describe_json(value)));
  }
  std::string path = value.get<std::string>();
  if (auto problem = path_problem(path)) return fail(fmt::format("invalid value for `path` in {}: {}", RECORD, *problem));
  return path;
}

// The bridge has already parsed the call, so a member given twice in the page's text cannot be
// seen here any more; what remains to check is each member's kind.
Result<FlagQuery> query_from_object(const json& object) {
  FlagQuery query;
  const auto path = object.find("path");
  if (path == object.end()) return fail(fmt::format("missing field `path` in {}", RECORD));
  TOVREL_TRY(query.path, read_path(*path));
  // Only an absent member keeps the field's initial value. A member present as null still reaches
  // read_u64 and is refused.
  if (const auto size = object.find("size"); size != object.end()) {
    TOVREL_TRY(query.size, read_u64("size", *size));
  }
  if (const auto mtime = object.find("mtime"); mtime != object.end()) {
    TOVREL_TRY(query.mtime, read_u64("mtime", *mtime));
  }
  return query;
}

Result<FlagQuery> query_from_array(const json& values) {
  // Tested before any indexing, because operator[] on a const json array does not check bounds.
  // With ["a.jpg", 10] the size is read and mtime keeps its initial value.
  if (values.empty() || values.size() > 3) {
    return fail(fmt::format("invalid length {}, expected {} as an array of 1 to 3 values", values.size(), RECORD));
  }
  FlagQuery query;
  TOVREL_TRY(query.path, read_path(values[0]));
  if (values.size() > 1) {
    TOVREL_TRY(query.size, read_u64("size", values[1]));
  }
  if (values.size() > 2) {
    TOVREL_TRY(query.mtime, read_u64("mtime", values[2]));
  }
  return query;
}

}  // namespace

Result<std::vector<FlagQuery>> ArgConverter<std::vector<FlagQuery>>::convert(const json& value) {
  if (!value.is_array()) {
    return fail(fmt::format("invalid type: expected a sequence of {}, found {}", RECORD, describe_json(value)));
  }
  std::vector<FlagQuery> queries;
  queries.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const json& element = value[i];
    // The last branch yields an Error, which converts to the Result type of the other two.
    Result<FlagQuery> query = element.is_object()  ? query_from_object(element)
                              : element.is_array() ? query_from_array(element)
                                                   : fail(fmt::format("invalid type: expected {}, found {}", RECORD,
                                                                      describe_json(element)));
    if (!query) return element_error(i, query.error());
    queries.push_back(std::move(query).value());
  }
  return queries;
}

Result<std::vector<FlagQuery>> parse_flag_queries(const Args& args, std::string_view key) {
  return args.required<std::vector<FlagQuery>>(key);
}

}  // namespace tovrel
