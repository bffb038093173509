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

// Whatever does not parse ends the list: the records before it stay.
TEST(SpareKeyRecords, WhatDoesNotParseIsLeftOut) {
    const Words good = encode_spare_key_records({kTwo[0]});
    struct Case {
        const char* what;
        Words tail;
    };
    const Case cases[] = {
        {"a header cut short", {0x00C00001, 0, 7, 0}},
        {"no owner", {0, 0, 7, 0, 0}},
        {"unknown flags", {0x00C00001, 0, 7, 2, 0}},
        {"more bindings than follow", {0x00C00001, 0, 7, 0, 2, 200, 0x6C6}},
        {"more bindings than key codes", {0x00C00001, 0, 7, 0, 257}},
        {"a count past the end of memory", {0x00C00001, 0, 7, 0, 0xFFFFFFFF}},
        {"a key code below 8", {0x00C00001, 0, 7, 0, 1, 7, 0x6C6}},
        {"a key code above 255", {0x00C00001, 0, 7, 0, 1, 256, 0x6C6}},
        {"no symbol", {0x00C00001, 0, 7, 0, 1, 200, 0}},
    };
    for (const auto& c : cases) {
        Words words = good;
        words.insert(words.end(), c.tail.begin(), c.tail.end());
        words.insert(words.end(), good.begin(), good.end());
        EXPECT_EQ(decode_spare_key_records(words), std::vector<SpareKeyRecord>{kTwo[0]}) << c.what;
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
