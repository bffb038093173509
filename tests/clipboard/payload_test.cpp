#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "clipboard/payload.h"
#include "store/protector.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::clipboard;

TEST(ClipClassify, LinksCodeAndText) {
    struct Case {
        std::string text;
        ClipKind kind;
    };
    const Case cases[] = {
        {"http://ab", ClipKind::link},
        {"http://a", ClipKind::text},
        {"  HtTpS://Example.com/x  ", ClipKind::link},
        {"https://example.com/a b", ClipKind::text},
        {"select { x }", ClipKind::code},             // keyword as a lower-case prefix
        {"we select {x}", ClipKind::text},             // lower case inside does not count
        {"const x = 1", ClipKind::text},
        {"const x = { a: 1 }", ClipKind::code},
        {"const x = 1\nfoo", ClipKind::code},
        {"git status", ClipKind::code},
        {"then cd there and rest", ClipKind::text},
        {"const " + std::string(180, 'a') + " --", ClipKind::text},  // long single line without braces
        {"const a -- b", ClipKind::code},
        {"plain words", ClipKind::text},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_text(c.text), c.kind) << c.text;
}

TEST(ClipCounts, CharsWordsLines) {
    struct Case {
        std::string text;
        TextCounts counts;
    };
    const Case cases[] = {
        {"", {0, 0, 0}},
        {"\n", {1, 0, 1}},
        {"a b\nc", {5, 3, 2}},
        {"a b\nc\n", {6, 3, 2}},
        {"a\n\nb", {4, 2, 3}},
        {"a\r\nb", {4, 2, 2}},
        {"\u00e9t\u00e9 \U0001F600", {5, 2, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(text_counts(c.text), c.counts) << c.text;
}

TEST(ClipRecords, PreviewCutAndFileNames) {
    auto two = text_clip_record(1, 5, false, " \t hello \n\n world \t");
    EXPECT_EQ(two.preview, "hello world");
    EXPECT_EQ(two.text, " \t hello \n\n world \t");

    auto exact = text_clip_record(1, 5, false, std::string(6000, 'x'));
    EXPECT_FALSE(exact.truncated);
    auto over = text_clip_record(1, 5, false, std::string(6000, 'x') + "\u00e9");
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.text, std::string(6000, 'x'));
    EXPECT_EQ(over.chars, 6001u);
    EXPECT_EQ(over.preview.size(), 160u);

    EXPECT_EQ(files_clip_record(1, 0, false, {"C:\\Users\\me\\Docs\\"}).preview, "Docs");
    auto three = files_clip_record(1, 0, true, {"C:\\a\\one.txt", "C:/b/two.txt", "three"});
    EXPECT_EQ(three.preview, "one.txt and 2 more");
    EXPECT_EQ(three.text, "C:\\a\\one.txt\nC:/b/two.txt\nthree");
    EXPECT_EQ(three.file_count, 3u);
    EXPECT_EQ(files_clip_record(1, 0, false, {}).preview, "No files");
    EXPECT_EQ(files_clip_record(1, 0, false, {"\\\\"}).preview, "\\\\");

    auto image = image_clip_record(9, 7, false, {640, 480, 1234});
    EXPECT_EQ(image.preview, "Image \u00B7 640\u00D7480");
    EXPECT_EQ(dump_compact(clip_record_to_json(image)),
              R"({"id":9,"created_utc":7,"pinned":false,"kind":"image","preview":"Image · 640×480","text":"","truncated":false,)"
              R"("chars":0,"words":0,"lines":0,"image_width":640,"image_height":480,"image_bytes":1234,"file_count":null})");
}

TEST(ClipMeta, WrittenCompactAndReadStrictly) {
    EXPECT_EQ(meta_to_json(Meta{}), "{}");
    Meta text;
    text.text = "a\"\u00e9";
    EXPECT_EQ(meta_to_json(text), "{\"text\":\"a\\\"\u00e9\"}");
    Meta image;
    image.image = ImageMeta{3, 4, 5};
    EXPECT_EQ(meta_to_json(image), R"({"image":{"width":3,"height":4,"bytes":5}})");

    auto read = parse_meta(R"( {"other":[1],"image":{"bytes":5,"height":4,"width":3},"text":null} )");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, image);
    for (const char* bad : {R"({"text":"a","text":"b"})", R"({"image":{"width":3,"height":4}})", R"({"text":1})",
                            R"({"files":["a",2]})", R"({"text":"a"} x)", R"({"image":{"width":-1,"height":4,"bytes":5}})"}) {
        EXPECT_FALSE(parse_meta(bad)) << bad;
    }

    test::TempDir dir;
    auto protector = store::make_key_file_protector(dir / "k.key");
    auto sealed = seal_clip_payload(*protector, text);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(open_clip_payload(*protector, *sealed), text);
    EXPECT_FALSE(open_clip_payload(*store::make_key_file_protector(dir / "other.key"), *sealed));
}

TEST(ClipMeta, ReaderKeepsJsonStrictnessForTheWrittenShape) {
    struct Case {
        std::string json;
        std::optional<Meta> meta;
    };
    auto text = [](std::string t) {
        Meta m;
        m.text = std::move(t);
        return std::optional<Meta>(m);
    };
    auto image = [](std::uint32_t w, std::uint32_t h, std::uint64_t b) {
        Meta m;
        m.image = ImageMeta{w, h, b};
        return std::optional<Meta>(m);
    };
    Meta files;
    files.files = std::vector<std::string>{"a", "b"};
    const Case cases[] = {
        {" { } ", Meta{}},
        {R"({"text":"a\u00e9\ud83d\ude00\n\t\/\"\\"})", text("a\u00e9\U0001F600\n\t/\"\\")},
        {"{\"text\":\"\xF0\x9F\x98\x80 \xC3\xA9\"}", text("\U0001F600 \u00e9")},
        {R"({ "files" : [ "a" , "b" ] })", files},
        {R"({"image":{"width":4294967295,"height":0,"bytes":18446744073709551615}})",
         image(4294967295u, 0, 18446744073709551615u)},
        // refused
        {R"({"text":"\ud800"})", std::nullopt},
        {R"({"text":"\udc00"})", std::nullopt},
        {"{\"text\":\"\xC0\x80\"}", std::nullopt},       // overlong
        {"{\"text\":\"\xED\xA0\x80\"}", std::nullopt},   // an encoded surrogate
        {"{\"text\":\"\xF4\x90\x80\x80\"}", std::nullopt},  // past U+10FFFF
        {"{\"text\":\"\xC3\"}", std::nullopt},           // cut short
        {"{\"text\":\"a\x01\"}", std::nullopt},          // a raw control character
        {R"({"text":"a\x"})", std::nullopt},
        {R"({"text":"a",})", std::nullopt},
        {R"({"files":[],"files":[]})", std::nullopt},
        {R"({"image":{"width":1,"width":1,"height":1,"bytes":1}})", std::nullopt},
        {R"({"image":{"width":4294967296,"height":1,"bytes":1}})", std::nullopt},
        {R"({"image":{"width":1,"height":1,"bytes":18446744073709551616}})", std::nullopt},
        {R"({"image":{"width":05,"height":1,"bytes":1}})", std::nullopt},
        {R"({"image":{"width":3.0,"height":1,"bytes":1}})", std::nullopt},
        {R"({"image":{"width":3e0,"height":1,"bytes":1}})", std::nullopt},
        {R"({"text":"a"}})", std::nullopt},
        {R"({"text":"a")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_meta(c.json), c.meta) << c.json;
}

TEST(ClipRecords, WhiteSpaceOfPlainAsciiText) {
    // Vertical tab and form feed are white space; the information separators (0x1C..0x1F) are not.
    auto record = text_clip_record(1, 0, false, "a\vb\fc\x1c d");
    EXPECT_EQ(record.preview, "a b c\x1c d");
    EXPECT_EQ(record.words, 4u);
    // The preview is cut after collapsing, so a gap can be its last character.
    auto cut = text_clip_record(1, 0, false, std::string(159, 'a') + " \n\t " + std::string(50, 'b'));
    EXPECT_EQ(cut.preview, std::string(159, 'a') + " ");
    EXPECT_EQ(cut.chars, 159u + 4 + 50);
    EXPECT_EQ(cut.lines, 2u);
}

// A list reply is written record by record without a tree: each record's text must be the tree's
// compact text byte for byte, whatever its strings hold and whichever values are absent.
TEST(ClipRecords, WrittenTextIsTheTreesTextByteForByte) {
    std::vector<ClipRecord> records = {
        text_clip_record(1, 1'700'000'000, false, "plain words"),
        text_clip_record(-7, -1, true, "say \"hi\" \\ / \x01\x07\b\t\n\v\f\r\x1f\x7f caf\u00e9 \u2603 \U0001F600"),
        text_clip_record(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), false, ""),
        text_clip_record(3, 0, false, "broken \xC3( and \xED\xA0\x80 and \xFF"),  // not UTF-8: repaired as U+FFFD
        text_clip_record(4, 0, false, "https://example.com/?q=\"x\""),
        text_clip_record(5, 0, false, "const f = () => {};\nf();"),
        files_clip_record(6, 0, true, {"C:\\Users\\me\\a \"b\".txt", "/tmp/\u00e9.txt"}),
        files_clip_record(7, 0, false, {}),
        image_clip_record(8, 0, false, {0, 0, 0}),
        image_clip_record(9, 0, true, {0xFFFF'FFFF, 1, std::numeric_limits<std::uint64_t>::max()}),
    };
    ClipRecord every_field = records[1];
    every_field.image_width = 1;
    every_field.image_height = 2;
    every_field.image_bytes = 3;
    every_field.file_count = 4;
    every_field.chars = std::numeric_limits<std::uint64_t>::max();
    records.push_back(every_field);
    for (const auto& record : records) {
        std::string written = "[";  // appended to, not assigned
        append_json(written, record);
        EXPECT_EQ(written, "[" + dump_compact(clip_record_to_json(record))) << record.id;
    }
}
