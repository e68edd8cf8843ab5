/*
 * Tests reading job-file records from JSON and writing result and inspected-file records back to
 * JSON. A parameterized suite passes each case's text through json::parse and then read_job_file.
 * It checks the success flag and, on failure, the error kind and a piece of its message. Further
 * tests cover the positional array form, whole lists through read_job_files, the exact key order
 * written by append_process_result and serialize_inspected_file, and how InspectedFile::empty
 * splits odd paths into name and folder.
 */
#include "core/models.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using nlohmann::json;
using Kind = ReadError::Kind;

// kind and message_part are read only when ok is false, so the Kind::Custom and empty text of the
// success rows are never checked.
struct ReadCase {
  const char* name;
  const char* input;
  bool ok;
  Kind kind;  // when !ok
  const char* message_part;
};

// GoogleTest finds this overload by argument lookup and uses it to show the parameter of a failing
// case, so the report shows the raw JSON input.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.input;
}

class JobFileReadTest : public ::testing::TestWithParam<ReadCase> {};

// message_part is matched as a substring anywhere in the message: "-1" for size_negative, "`path`"
// for a missing path.
TEST_P(JobFileReadTest, ReadsOrRejects) {
  const ReadCase& c = GetParam();
  const auto read = read_job_file(json::parse(c.input));
  ASSERT_EQ(read.ok(), c.ok) << c.input;
  if (!c.ok) {
    EXPECT_EQ(read.error().kind, c.kind) << read.error().message;
    EXPECT_NE(read.error().message.find(c.message_part), std::string::npos) << read.error().message;
  }
}

// The lambda makes each case's name the test's name, so names must stay unique and use only
// letters, digits and underscores. Array rows are positional (id, path, rootDir, size, width,
// height); array_seven_bad_sixth shows that a bad sixth value is reported before the excess
// length.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobFileReadTest,
    ::testing::Values(
        ReadCase{"full",
                 R"({"id":"a","path":"/x/a.png","rootDir":"/x","size":5,"width":1,"height":2})",
                 true, Kind::Custom, ""},
        ReadCase{"extra_keys_ignored",
                 R"({"id":"a","path":"p","rootDir":"r","enabled":true,"name":3})", true,
                 Kind::Custom, ""},
        ReadCase{"size_null", R"({"id":"a","path":"p","rootDir":"r","size":null})", false,
                 Kind::InvalidType, "null"},
        ReadCase{"size_negative", R"({"id":"a","path":"p","rootDir":"r","size":-1})", false,
                 Kind::InvalidValue, "-1"},
        ReadCase{"size_exponent", R"({"id":"a","path":"p","rootDir":"r","size":1e3})", false,
                 Kind::InvalidType, "floating"},
        ReadCase{"width_too_large", R"({"id":"a","path":"p","rootDir":"r","width":4294967296})",
                 false, Kind::InvalidValue, "4294967296"},
        ReadCase{"width_fraction", R"({"id":"a","path":"p","rootDir":"r","width":1920.0})", false,
                 Kind::InvalidType, "floating"},
        ReadCase{"id_null", R"({"id":null,"path":"p","rootDir":"r"})", false, Kind::InvalidType,
                 "string"},
        ReadCase{"missing_path_named", R"({"id":"a","rootDir":"r"})", false, Kind::MissingField,
                 "`path`"},
        // Missing keys are tested in the order id, path, rootDir.
        ReadCase{"missing_id_first", R"({})", false, Kind::MissingField, "`id`"},
        // A type error of a present key comes before any missing key.
        ReadCase{"type_before_missing", R"({"width":"x"})", false, Kind::InvalidType, "u32"},
        ReadCase{"array_three", R"(["a","/x/a.png","/x"])", true, Kind::Custom, ""},
        ReadCase{"array_two", R"(["a","/x/a.png"])", false, Kind::InvalidLength,
                 "struct JobFile with 6 elements"},
        ReadCase{"array_wrong_type_first", R"(["a",1])", false, Kind::InvalidType, "integer"},
        ReadCase{"array_seven", R"(["a","p","r",1,2,3,4])", false, Kind::InvalidLength,
                 "fewer elements in array"},
        ReadCase{"array_seven_bad_sixth", R"(["a","p","r",1,2,-3,4])", false, Kind::InvalidValue,
                 "-3"},
        ReadCase{"not_object", R"("a")", false, Kind::InvalidType, "struct JobFile"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three elements are the fewest the array form accepts (array_two fails), and absent trailing
// numbers read as zero: ["a","p","r",7,8] gives size 7, width 8, height 0.
TEST(JobFileRead, ArrayFormFillsOptionalFieldsWithZero) {
  const auto three = read_job_file(json::parse(R"(["a","/x/a.png","/x"])"));
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->id, "a");
  EXPECT_EQ(three->path, "/x/a.png");
  EXPECT_EQ(three->root_dir, "/x");
  EXPECT_EQ(three->size, 0u);
  const auto five = read_job_file(json::parse(R"(["a","p","r",7,8])"));
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->size, 7u);
  EXPECT_EQ(five->width, 8u);
  EXPECT_EQ(five->height, 0u);
}

// One bad element (the bare 5) fails the whole list. The u64 maximum for size and the u32 maximum
// for width are both accepted, while width 4294967296 is rejected above.
TEST(JobFileRead, ListFailsAtFirstBadElementAndMaxValuesFit) {
  EXPECT_FALSE(read_job_files(json::parse(R"([["a","p","r"], 5])")).ok());
  const auto ok = read_job_files(json::parse(
      R"([{"id":"a","path":"p","rootDir":"r","size":18446744073709551615,"width":4294967295}])"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->at(0).size, 18446744073709551615ull);
  EXPECT_EQ(ok->at(0).width, 4294967295u);
}

// make_new carries id, path, width and height of the JobFile into id, path, sourceWidth and
// sourceHeight, while size 10 does not reach inputSize. Every other key holds zero or empty,
// status is "error", and keys come out in alphabetical order.
TEST(ProcessResultJson, NewResultWritesSortedKeys) {
  JobFile file{"7-0", "/x/a.png", "/x", 10, 640, 480};
  std::string text;
  append_process_result(ProcessResult::make_new(file), text);
  EXPECT_EQ(text, R"({"durationMs":0,"format":"","height":0,"id":"7-0","inputSize":0,"message":"",)"
                  R"("ok":false,"outputPath":"","outputSize":0,"path":"/x/a.png","quality":0,)"
                  R"("sourceHeight":480,"sourceWidth":640,"status":"error","width":0})");
}

// One ProcessResult is reused, so each set_status must also clear ok: if ok were only ever set,
// Error and Cancelled would keep it true and the count would reach 6, not 4.
TEST(ProcessResultJson, StatusesAndOkFlag) {
  ProcessResult r;
  const std::pair<ProcessStatus, const char*> cases[] = {
      {ProcessStatus::Done, "done"},         {ProcessStatus::SizeMissed, "size-missed"},
      {ProcessStatus::Original, "original"}, {ProcessStatus::Skipped, "skipped"},
      {ProcessStatus::Error, "error"},       {ProcessStatus::Cancelled, "cancelled"}};
  int ok_count = 0;
  for (const auto& [status, text] : cases) {
    r.set_status(status);
    std::string written;
    append_process_result(r, written);
    EXPECT_EQ(json::parse(written)["status"], text);
    // bool adds as 0 or 1, so ok_count counts the statuses that set ok.
    ok_count += r.ok;
  }
  EXPECT_EQ(ok_count, 4);
}

// Unlike the result writer, this one writes keys in a fixed field order rather than
// alphabetically, and FormatName::Heif appears as "heif".
TEST(InspectedFileJson, EmptyRecordAndFieldOrder) {
  InspectedFile f = InspectedFile::empty("/a/b.jpg", "/a");
  EXPECT_EQ(f.name, "b.jpg");
  EXPECT_EQ(f.dir, "/a");
  EXPECT_EQ(f.pages, 1u);
  EXPECT_FALSE(f.supported);
  f.id = "1-0";
  f.format = FormatName::Heif;
  std::string out;
  serialize_inspected_file(f, out);
  EXPECT_EQ(out,
            R"({"id":"1-0","path":"/a/b.jpg","rootDir":"/a","name":"b.jpg","dir":"/a","size":0,)"
            R"("width":0,"height":0,"format":"heif","supported":false,"error":"","pages":1,)"
            R"("hasAlpha":false})");
  EXPECT_EQ(serialize_inspected_files({}), "[]");
}

TEST(InspectedFileJson, NamesAndParentsOfOddPaths) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
  };
  // A bare name gets an empty dir, a file at the root gets "/", "/" alone gives empty name and
  // dir, and "x/.." gives an empty name with dir "x".
  const Case cases[] = {
      {"a.jpg", "a.jpg", ""}, {"/a.jpg", "a.jpg", "/"}, {"/", "", ""}, {"x/..", "", "x"}};
  for (const auto& c : cases) {
    const auto f = InspectedFile::empty(c.path, "");
    EXPECT_EQ(f.name, c.name) << c.path;
    EXPECT_EQ(f.dir, c.dir) << c.path;
  }
  // Bytes that are not UTF-8 are replaced, never passed through into the JSON text.
  const auto bad = InspectedFile::empty(std::string("/tmp/\xff.png"), "/tmp");
  // The 0xFF byte becomes U+FFFD, the three bytes EF BF BD, in the name.
  EXPECT_EQ(bad.name, "\xEF\xBF\xBD.png");
}

}  // namespace
}  // namespace kestrova
