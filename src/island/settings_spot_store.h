#pragma once
// The island's spot kept in the settings table; writes run as tasks on the async runtime.
#include <memory>

#include "base/runtime.h"
#include "island/spot_store.h"
#include "store/store_handle.h"

namespace brimvale::island {

class SettingsSpotStore final : public SpotStore {
public:
    SettingsSpotStore(store::StoreHandle store, std::shared_ptr<Runtime> runtime)
        : m_store(std::move(store)), m_runtime(std::move(runtime)) {}

    // Set-up only, on its own thread: an absent key reads as the empty text.
    Result<std::optional<std::string>, std::string> load_island_spot() override;
    void save_island_spot(std::string text) override;

private:
    store::StoreHandle m_store;
    std::shared_ptr<Runtime> m_runtime;
};

}  // namespace brimvale::island
