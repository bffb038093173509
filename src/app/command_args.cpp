#include "app/command_args.h"

namespace brimvale::app {

namespace {

std::string str(std::string_view s) { return std::string(s); }

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return "Command " + str(command) + " not found";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "invalid args `" + str(key) + "` for command `" + str(command) + "`: command " + str(command) +
           " missing required key " + str(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "invalid args `" + str(key) + "` for command `" + str(command) + "`: command " + str(command) +
           " expected a value for key " + str(key) + " but the IPC call used a bytes payload";
}

std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view mismatch) {
    return "invalid args `" + str(key) + "` for command `" + str(command) + "`: " + str(mismatch);
}

std::string state_missing_text(std::string_view command, std::string_view field) {
    return "state not managed for field `" + str(field) + "` on command `" + str(command) +
           "`. Register this state object with the state registry during set-up, before the command can be "
           "called.";
}

std::string describe_found(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: {
            // A whole number keeps its ".0" so that 3.0 reads as the fraction it was sent as.
            auto text = value.dump();
            if (text.find_first_of(".eE") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case json::value_t::string: return "string " + value.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "unknown value";
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe_found(value) + ", expected " + str(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + describe_found(value) + ", expected " + str(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + str(field) + "`"; }

std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& texts) {
    std::string expected;
    if (texts.size() == 2) {
        expected = "`" + str(texts[0]) + "` or `" + str(texts[1]) + "`";
    } else {
        if (texts.size() > 2) expected = "one of ";
        for (std::size_t i = 0; i < texts.size(); ++i) expected += (i ? ", `" : "`") + str(texts[i]) + "`";
    }
    return "unknown variant `" + str(found) + "`, expected " + expected;
}

}  // namespace brimvale::app
