#include "voice/local_data_erase.h"

#include <nlohmann/json.hpp>

#include "store/erase.h"

namespace brimvale::voice {

Result<nlohmann::ordered_json, std::string> local_data_erase(const store::StoreHandle& store, VoiceRuntime& runtime,
                                                             bool include_secrets) {
    auto counts = store::erase_local_tables(store, include_secrets);
    if (!counts) return fail(store::database_error_to_string(std::move(counts).error()));
    auto applied = apply_voice_settings(runtime, store);
    if (!applied) return fail(store::database_error_to_string(std::move(applied).error()));
    return store::erase_counts_to_json(*counts);
}

}  // namespace brimvale::voice
