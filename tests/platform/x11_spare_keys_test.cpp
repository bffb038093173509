// The record of bound spare key codes, as another client may have written it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/linux/x11_spare_keys.h"
#include "platform/linux/xkb_layout_codes.h"

namespace {

using brimvale::platform::decode_spare_key_records;
using brimvale::platform::encode_spare_key_records;
using brimvale::platform::SpareKeyRecord;
using Words = std::vector<std::uint32_t>;

const std::vector<SpareKeyRecord> kTwo{
    {0x00A00001, 0x0123456789ABCDEFull, true, {{200, 0x6C6}, {201, 0x1000436}}},
    {0x00C00001, 7, false, {{8, 0x7D9}}},
};

TEST(SpareKeyRecords, RoundTrip) {
    EXPECT_EQ(decode_spare_key_records(encode_spare_key_records(kTwo)), kTwo);
    EXPECT_EQ(encode_spare_key_records(kTwo).front(), 0x00A00001u);
    EXPECT_TRUE(decode_spare_key_records({}).empty());
}

// A record that does not parse is skipped alone: the records before and after it are taken back.
// One whose binding count cannot be right ends the list, since nothing tells where the next begins.
TEST(SpareKeyRecords, ABadRecordIsSkippedAloneAndABadCountEndsTheList) {
    const Words first = encode_spare_key_records({kTwo[0]});
    const Words last = encode_spare_key_records({kTwo[1]});
    struct Case {
        const char* what;
        Words bad;
        std::vector<SpareKeyRecord> read;
    };
    const std::vector<SpareKeyRecord> both = kTwo, only_first{kTwo[0]};
    const Case cases[] = {
        {"no owner", {0, 0, 7, 0, 0}, both},
        {"unknown flags", {0x00C00001, 0, 7, 2, 0}, both},
        {"a key code below 8", {0x00C00001, 0, 7, 0, 1, 7, 0x6C6}, both},
        {"a key code above 255", {0x00C00001, 0, 7, 0, 1, 256, 0x6C6}, both},
        {"no symbol, among good bindings", {0x00C00001, 0, 7, 0, 2, 200, 0x6C6, 201, 0}, both},
        {"more bindings than key codes", {0x00C00001, 0, 7, 0, 257}, only_first},
        {"a count past the end of memory", {0x00C00001, 0, 7, 0, 0xFFFFFFFF}, only_first},
    };
    for (const auto& c : cases) {
        for (bool bad_first : {false, true}) {
            Words words = bad_first ? c.bad : first;
            const Words& second = bad_first ? first : c.bad;
            words.insert(words.end(), second.begin(), second.end());
            words.insert(words.end(), last.begin(), last.end());
            // A bad record first: with its count readable, both good ones after it are read.
            const auto expected = bad_first ? (c.read == both ? both : std::vector<SpareKeyRecord>{}) : c.read;
            EXPECT_EQ(decode_spare_key_records(words), expected) << c.what << (bad_first ? ", first" : ", between");
        }
    }
    // Cut short: a header or bindings past the end are not read.
    for (const Words& tail : {Words{0x00C00001, 0, 7, 0}, Words{0x00C00001, 0, 7, 0, 2, 200, 0x6C6}}) {
        Words words = first;
        words.insert(words.end(), tail.begin(), tail.end());
        EXPECT_EQ(decode_spare_key_records(words), only_first) << tail.size();
    }
}

TEST(SpareKeyRecords, AnOversizedPropertyIsReadOnlyUpToItsBound) {
    Words words;
    while (words.size() <= brimvale::platform::kSpareKeyRecordsMaxWords) {
        const Words one = encode_spare_key_records({kTwo[1]});
        words.insert(words.end(), one.begin(), one.end());
    }
    const auto records = decode_spare_key_records(words);
    EXPECT_EQ(records.size(), brimvale::platform::kSpareKeyRecordsMaxWords / 7);
}

// The codes a layout leaves empty come from its own definition: the keys of the letters are never
// among them, and names that are no layout's give no answer rather than a guess.
TEST(LayoutCodes, ALayoutsEmptyCodesAreItsOwnAndStrangeNamesGiveNone) {
    using brimvale::platform::XkbComponentNames;
    const XkbComponentNames us{"evdev+aliases(qwerty)", "complete", "complete", "pc+us+inet(evdev)"};
    const XkbComponentNames de{"evdev+aliases(qwertz)", "complete", "complete", "pc+de+inet(evdev)"};
    for (const auto& names : {us, de}) {
        const auto empty = brimvale::platform::codes_the_layout_leaves_empty(names);
        ASSERT_TRUE(empty) << names.symbols;
        for (std::uint8_t code : {93, 97, 248}) EXPECT_TRUE(empty->contains(code)) << names.symbols << " " << int(code);
        // a, q, y/z, space, Shift, and the multimedia keys high up
        for (std::uint8_t code : {38, 24, 29, 65, 50, 250, 255})
            EXPECT_FALSE(empty->contains(code)) << names.symbols << " " << int(code);
    }
    const struct {
        const char* what;
        XkbComponentNames names;
    } strange[] = {
        {"no such symbols", {us.keycodes, us.types, us.compat, "pc+nosuchlayout"}},
        {"an empty name", {us.keycodes, us.types, us.compat, ""}},
        {"a name that closes the include", {us.keycodes, us.types, us.compat, "pc\" }; xkb_symbols { include \"us"}},
        {"a name that climbs out", {us.keycodes, us.types, us.compat, "../../../etc/passwd"}},
        {"keycodes naming no key", {"nosuchkeycodes", us.types, us.compat, us.symbols}},
    };
    for (const auto& c : strange) EXPECT_EQ(brimvale::platform::codes_the_layout_leaves_empty(c.names), std::nullopt) << c.what;
}

}  // namespace
