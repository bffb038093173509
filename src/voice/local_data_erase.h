#pragma once
// Erasing everything stored on this machine, then putting the voice runtime back on its defaults.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "store/store_handle.h"
#include "voice/voice_runtime.h"

namespace brimvale::voice {

// Answers the erase counts; any database failure answers the database layer's text.
Result<nlohmann::ordered_json, std::string> local_data_erase(const store::StoreHandle& store, VoiceRuntime& runtime,
                                                             bool include_secrets);

}  // namespace brimvale::voice
